// The line-model table: a central unit's scenario rendered as the track
// waveform, received by the UART model (tools/sim/line_render.h), cut into
// records as the recorder cuts them and read back through the stream
// aligner (line_records.h), all in one process; one row per kind of fault.
// The tests assert on it (line_scenarios_test.cpp), line-sweep runs it with
// many seeds.
//
// Per run, the two figures that matter to someone asking why a locomotive
// does not respond, as the judge (line_judge.h) gives them:
// - phantoms: packets shown whose command was not sent at their place;
// - recall: of the double packets that came through clean (no fault
//   injected, the run's own alphabet), the share shown at their place.
//
//   LineOptions  the line every row starts from: 104 us accessories, 1 us jitter
//   Render       a scenario through the line model
//   Decode       its characters through the aligner, judged against the truth
//   Judge        the same for characters already through the aligner
//   Context      the characters around a stream position, for messages
//
// The turnout table: turnouts as a central unit sends them, 104 us bits
// between the locomotives' refresh, every accessory number form, red and
// green, on and off.  Per run: the commands of which a double packet came
// through untouched, and of them those shown at the place of one of their
// double packets; packets never sent; accessory numbers never sent.
//
//   TurnoutScenario  the scenario text
//   JudgeTurnouts    a rendering of it through the aligner, judged
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dump/tests/line_records.h"
#include "tools/sim/line_render.h"

constexpr long long LINE_SECONDS_US = 20'000'000;  // line time of one run

struct Outcome {
    size_t packets = 0;           // decoded double packets
    size_t phantoms = 0;          // of them never sent
    size_t untouched = 0;         // came through clean
    size_t untouchedDecoded = 0;  // of them shown at their place
    size_t noiseEvents = 0;
    uint64_t firstGap = ~0ull;  // the first character no event holds, ~0 none
    std::string firstPhantom;
};

struct Rendered {
    bool ok = false;
    std::string error;  // where not ok
    std::vector<SimLineChar> chars;
    std::vector<SimTruth> truth;
};

struct LineRow {
    const char* name;
    void (*setUp)(SimLineOptions*);
    bool checkRecall;   // false where every packet is touched (inverted wiring)
    size_t minPercent;  // of the untouched double packets decoded, with seed 11 (98 %)
    bool familyFault;   // a fault set of the family (line_family.h)
};

extern const LineRow LINE_ROWS[];
extern const size_t LINE_ROW_COUNT;

struct TurnoutOutcome {
    size_t sent = 0;         // different accessory commands sent
    size_t cameThrough = 0;  // of them with a double packet clean
    size_t shown = 0;        // of those, shown
    size_t phantoms = 0;     // packets never sent, of any kind
    size_t invented = 0;     // accessory packets whose number was never sent
    std::string firstPhantom;
    std::vector<std::string> missed;  // came through, not shown: the command and its characters
};

SimLineOptions LineOptions(uint64_t seed);
Rendered Render(const char* scenarioText, const SimLineOptions& options, long long durationUs,
                const SimCentralTiming& timing = {});
Outcome Decode(const Rendered& r, bool invert);
Outcome Judge(const Rendered& r, const AlignedTrace& aligned);
std::string Context(const std::vector<SimLineChar>& chars, uint64_t at);
std::string TurnoutScenario();
TurnoutOutcome JudgeTurnouts(const Rendered& r);
