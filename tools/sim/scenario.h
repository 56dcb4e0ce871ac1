// Scenarios for the signal generator: what a central unit is told to do,
// one command a line, parsed into a fixed-size list of steps.
//
//   loco ADDR [mm1|mm2] [speed 0..14] [forward|reverse|change] [f0 on|off]
//             [f1..f4 on|off]...          set or change a locomotive
//   accessory N red|green [on|off]         accessory number N (1-based, four a decoder)
//   accessory decoder D output K [on|off]  the same by decoder address and output 0..7
//   pause TIME                             let the central unit go on refreshing
//   silence TIME                           no signal at all for TIME
//   repeat N                               play the lines since the last repeat N more times
//   stop                                   end the play here
// TIME is a number with ms (the default), s or us.  '#' starts a comment;
// ';' separates commands on one line.  A locomotive keeps its format once
// named (new ones are mm2); MM1 has no F1..F4 and no absolute direction, so
// there forward/reverse become a direction change when the direction differs.
#pragma once

#include <cstddef>

#include "tools/mm/mm_encode.h"

constexpr int SIM_MAX_STEPS = 4096;
constexpr int SIM_UNCHANGED = -1;

enum SimStepKind : unsigned char {
    SIM_STEP_LOCO,
    SIM_STEP_ACCESSORY,
    SIM_STEP_PAUSE,
    SIM_STEP_SILENCE,
    SIM_STEP_STOP
};

struct SimLocoChange {
    int address;
    MmFormat format;   // resolved: as named, as known from earlier lines, or MM2
    bool formatNamed;  // the line named mm1 or mm2
    int speed;         // 0..14 or SIM_UNCHANGED
    int direction;     // MM_FORWARD, MM_REVERSE or SIM_UNCHANGED
    bool change;       // reverse the direction
    int f0;            // 0, 1 or SIM_UNCHANGED
    int functions[4];  // F1..F4: 0, 1 or SIM_UNCHANGED
};

struct SimStep {
    SimStepKind kind;
    int line;  // where it was written, for messages
    SimLocoChange loco;
    MmAccessoryCommand accessory;
    long long timeUs;  // pause and silence
};

struct SimScenario {
    SimStep steps[SIM_MAX_STEPS];
    int count;
    int blockStart;                         // first step that the next repeat copies
    signed char formats[MM_ADDRESS_COUNT];  // per locomotive: -1 not yet named, else MmFormat
};

// Empties the scenario.
void SimScenarioInit(SimScenario* scenario);

// Parses `text` (lines separated by newlines or ';') and appends its steps.
// On a bad line: false, and `error` holds "SOURCE:LINE: reason".
bool SimScenarioAddText(SimScenario* scenario, const char* text, const char* source, char* error,
                        size_t errorSize);

// The same for the `size` bytes of a file: a NUL byte among them (a file
// that is no text) is an error naming its line, where the text of
// SimScenarioAddText would end.
bool SimScenarioAddFile(SimScenario* scenario, const char* bytes, size_t size, const char* source,
                        char* error, size_t errorSize);

// Reads a time like "50ms", "1.5s", "200us" or "20" (in `defaultUnitUs`);
// false when it is not one, negative, or above an hour.
bool SimParseTime(const char* text, long long defaultUnitUs, long long* timeUs);

// The scenario played when none is given: a few locomotives and turnouts.
extern const char* const SimDefaultScenario;
