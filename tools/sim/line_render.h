// The signal from the central unit to the characters that a recorder's
// UART delivers, one double packet at a time, with the truth about each:
// what pelitrax-sim plays, and what a test can take in-process instead.
//
// Character mode (the default) puts each packet's characters on the line
// as the encoder makes them (accessories one character per trit, the
// "digital direct" form); a character of copy c arrives one character time
// (208.3 us) after the one before, from the copy's start.  Line mode
// renders the double packet and the pause after it as the track waveform
// (line_waveform.h: MM bits, accessories as 104 us bits or, as an option,
// as the direct characters sent by a UART; jitter, spikes, DCC or mfx-like
// packets after the pair) and runs it through the UART model (uart_model.h),
// plain or inverted.  In both modes the character faults (drop, glitch,
// insert) then act on the characters delivered.  A foreign packet needs
// more room than the pause after a pair: the line's time runs ahead of the
// central unit's by what it took.  A central unit whose clock gives another
// bit time than 208 us (centralBitNs) stretches all its times alike, the
// accessories' 104 us bits and every gap.
//
// Each copy has a span of line time, from the end of what came before it
// (copy 1: the previous pair's pause) to the start of the next copy, and
// holds the characters that arrive in it.  A copy's faults say what touched
// its span: a spike, a foreign signal, a lost, changed or inserted
// character, a framing error or break, a count of characters other than
// the packet's, or characters that differ from the clean ones under the
// packet's mask (0x33 for the 104 us accessory form, whose characters vary
// with the sampling, else 0x3F).
//
// The characters are written in groups: in character mode a copy's
// characters at its start, in line mode as a UART's FIFO hands them on, up
// to 14 at the arrival of the last of them, a group closed after 4
// character times without one, and never across two spans.
//
//   SimLineInit        the pipeline at line time 0 with its options
//   SimLineNext        the next double packet: its characters and its truth
//   SimFaultNames      a copy's faults as words, for the log
//   SimRenderScenario  a whole scenario into characters and truth, in-process
//   SimRenderCentral   the same, played by a central with given gaps
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/sim/central.h"
#include "tools/sim/line_waveform.h"
#include "tools/sim/scenario.h"
#include "tools/sim/sim_random.h"
#include "tools/sim/uart_model.h"

// Room for the characters of one double packet's spans: a packet has 36,
// foreign signals and spikes add; what exceeds it is lost (and counted).
constexpr int SIM_LINE_MAX_CHARS = 4096;

// Character flags: those of uart_model.h, and what a fault did.
constexpr uint8_t SIM_CHAR_FRAMING = UART_FRAMING;
constexpr uint8_t SIM_CHAR_BREAK = UART_BREAK;
constexpr uint8_t SIM_CHAR_INSERTED = 4;
constexpr uint8_t SIM_CHAR_GLITCHED = 8;

// What touched a copy, one bit each.
enum SimFault : unsigned {
    SIM_FAULT_SPIKE = 1,
    SIM_FAULT_FOREIGN = 2,
    SIM_FAULT_DROP = 4,
    SIM_FAULT_GLITCH = 8,
    SIM_FAULT_INSERT = 16,
    SIM_FAULT_FRAMING = 32,  // a framing error or a break
    SIM_FAULT_COUNT = 64,    // a character lost or added
    SIM_FAULT_CHARS = 128,   // a character other than the clean one
};

struct SimLineOptions {
    bool line;               // the waveform and the UART model; else the characters as they are
    bool accessoryWaveform;  // line mode: accessories as 104 us bits, else as direct characters
    long long jitterNs;      // line mode: edges within +-jitterNs
    double spikesPerSecond;  // line mode
    double dccRate;          // line mode: chance that a DCC packet follows a double packet
    double mfxRate;          // line mode: the same for an mfx-like burst
    bool inverted;           // line mode: the interface wired the other way round
    double dropRate;         // chance that a character is lost
    double glitchRate;       // chance that a character has one data bit flipped
    double insertRate;       // chance that a spurious character comes before a character
    uint64_t seed;
    // Line mode, the interface and the UART (0 / false: as above, exact):
    long long asymmetryNs;  // every space interval at the UART this much longer, every mark shorter
    bool edgeJitter;        // MM bits: each edge jittered on its own, not the pulse as a whole
    int uartClockPpm;       // the UART's clock slow by this much (fast where negative)
    bool uartMajority;      // the UART takes each bit as the majority of three samples
    long long centralBitNs;  // the central unit's bit (208 us nominal) and with it all its times
};

struct SimLineChar {
    long long timeUs;   // arrival: line time of the stop bit's sample, in us
    long long writeNs;  // line time at which the generator writes it
    uint8_t value;
    uint8_t flags;
};

struct SimTruth {
    SimPacketKind kind;
    char text[SIM_TEXT_SIZE];      // the command, as the log writes it
    uint8_t clean[MM_LOCO_CHARS];  // one copy's characters on a perfect line
    int cleanCount;                // 18, or 9 for an accessory
    uint8_t mask;                  // 0x3F, or 0x33 for the 104 us accessory form
    long long startUs;             // line time of copy 1's start
    long long endUs;               // line time of copy 2's end
    long long copyStartUs[2];
    unsigned faults[2];  // SimFault bits of each copy
    bool touched;        // any fault in either copy
    int first[2];        // each copy's characters: the first one's index
    int count[2];        // and how many
};

struct SimLineBurst {
    SimTruth truth;
    SimLineChar chars[SIM_LINE_MAX_CHARS];  // both spans; truth.first/count index it
    int count;
};

struct SimLine {
    SimLineOptions options;
    LineWave wave;
    UartModel uart;
    SimRandom faultRandom;             // drop, glitch, insert: --seed as it always was
    SimRandom foreignRandom;           // DCC and mfx-like packets
    long long aheadNs;                 // line time gained on the central unit by foreign packets
    long long lost;                    // characters that found no room
    UartChar raw[SIM_LINE_MAX_CHARS];  // one double packet's characters before the faults
};

void SimLineInit(SimLine* line, const SimLineOptions& options);

// false once the central unit has reached `stop`.
bool SimLineNext(SimLine* line, SimCentral* central, SimLineBurst* burst);

// "spike,framing" (no spaces; empty for none) into `text`.
void SimFaultNames(unsigned faults, char* text, size_t size);

struct SimRenderOutput {
    SimLineChar* chars;
    size_t charCapacity;
    size_t charCount;
    SimTruth* truth;  // first/count index `chars`
    size_t truthCapacity;
    size_t truthCount;
};

// Plays `scenario` as pelitrax-sim would (`pairGapUs` as --gap, 0 for the
// protocol's) until it stops, `durationUs` of line time or `count` double
// packets (each < 0: no limit).  false when the arrays ran full first; they
// then hold the beginning.
bool SimRenderScenario(const SimScenario* scenario, long long pairGapUs,
                       const SimLineOptions& options, long long durationUs, long long count,
                       SimRenderOutput* output);

// The same with the gaps and refresh repeats of a given central unit.
bool SimRenderCentral(const SimScenario* scenario, const SimCentralTiming& timing,
                      const SimLineOptions& options, long long durationUs, SimRenderOutput* output);
