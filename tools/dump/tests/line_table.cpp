// The line-model table; see line_table.h.
#include "tools/dump/tests/line_table.h"

#include <cstdio>
#include <map>
#include <set>

#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_records.h"
#include "tools/sim/scenario.h"

// The characters around stream position `at`, `|` before it: what a
// failure message shows of the line.
std::string Context(const std::vector<SimLineChar>& chars, uint64_t at) {
    std::string text;
    char hex[8];
    const uint64_t from = at >= 40 ? at - 40 : 0;
    for (uint64_t i = from; i < at + 80 && i < chars.size(); i++) {
        std::snprintf(hex, sizeof hex, "%s%02X", i == at ? " |" : " ", chars[i].value);
        text += hex;
    }
    return text;
}

Rendered Render(const char* scenarioText, const SimLineOptions& options, long long durationUs,
                const SimCentralTiming& timing) {
    static SimScenario scenario;  // large: not on the stack
    SimScenarioInit(&scenario);
    char error[160] = "";
    Rendered r;
    r.ok = SimScenarioAddText(&scenario, scenarioText, "test", error, sizeof error);
    r.error = r.ok ? "the arrays ran full" : error;
    // A character is 208 us; foreign signals and a line that misframes add.
    r.chars.resize(durationUs / 100);
    r.truth.resize(durationUs / 3000);
    SimRenderOutput out{r.chars.data(), r.chars.size(), 0, r.truth.data(), r.truth.size(), 0};
    r.ok = r.ok && SimRenderCentral(&scenario, timing, options, durationUs, &out);
    r.chars.resize(out.charCount);
    r.truth.resize(out.truthCount);
    return r;
}

namespace {
AlignedTrace AlignRendered(const Rendered& r, bool invert) {
    return AlignTrace(CutIntoTrace(RecordedFrom(r.chars, 0)), invert);
}
}  // namespace

Outcome Decode(const Rendered& r, bool invert) {
    return Judge(r, AlignRendered(r, invert));
}

Outcome Judge(const Rendered& r, const AlignedTrace& aligned) {
    const Judgement j = JudgeShown(SentPackets(r.chars, r.truth, 0), aligned);
    Outcome o;
    o.packets = j.shown;
    o.phantoms = j.phantoms;
    o.untouched = j.clean;
    o.untouchedDecoded = j.cleanShown;
    o.noiseEvents = aligned.noise.size();
    o.firstGap = aligned.firstGap;
    if (j.phantoms > 0)
        o.firstPhantom = "first phantom at char " + std::to_string(j.firstPhantomAt) + ", " +
                         CommandText(j.firstPhantom) + ":" + Context(r.chars, j.firstPhantomAt);
    return o;
}

namespace {
const int TURNOUT_NUMBERS[] = {1, 4, 5, 256, 1020};
}

std::string TurnoutScenario() {
    std::string scenario = "loco 34 mm2 speed 7 forward f0 on\nloco 12 mm1 speed 3\npause 50ms\n";
    for (int n : TURNOUT_NUMBERS)
        for (const char* colour : {"red", "green"})
            for (const char* state : {"on", "off"})
                scenario += "accessory " + std::to_string(n) + " " + colour + " " + state +
                            "\npause 30ms\n";
    return scenario + "stop\n";
}

TurnoutOutcome JudgeTurnouts(const Rendered& r) {
    const AlignedTrace aligned = AlignRendered(r, false);
    const std::vector<SentPacket> sentPackets = SentPackets(r.chars, r.truth, 0);
    const Judgement j = JudgeShown(sentPackets, aligned);
    const Outcome o = Judge(r, aligned);
    TurnoutOutcome out;
    out.phantoms = o.phantoms;
    out.firstPhantom = o.firstPhantom;
    // Per command: where one of its double packets came through clean, and
    // whether one of them was shown in its span.
    std::set<std::string> sent, shown;
    std::map<std::string, int> cameThrough;
    for (size_t i = 0; i < sentPackets.size(); i++) {
        const SimTruth& t = r.truth[sentPackets[i].truth];
        if (t.kind != SIM_PACKET_ACCESSORY) continue;
        sent.insert(t.text);
        if (sentPackets[i].clean) cameThrough.emplace(t.text, t.first[0]);
        if (j.shownAt[i]) shown.insert(t.text);
    }
    out.sent = sent.size();
    out.cameThrough = cameThrough.size();
    for (const auto& [text, at] : cameThrough) {
        if (shown.count(text))
            out.shown++;
        else
            out.missed.push_back(text + " at char " + std::to_string(at) + ":" +
                                 Context(r.chars, static_cast<uint64_t>(at)));
    }
    for (const AlignedPacket& p : aligned.packets) {
        if (p.decoded.kind != MM_KIND_ACCESSORY) continue;
        bool known = false;
        for (int n : TURNOUT_NUMBERS) known = known || p.decoded.accessory == n;
        if (!known) out.invented++;
    }
    return out;
}

SimLineOptions LineOptions(uint64_t seed) {
    SimLineOptions options{};
    options.line = true;
    options.accessoryWaveform = true;
    options.jitterNs = 1000;
    options.seed = seed;
    return options;
}

const LineRow LINE_ROWS[] = {
    {"clean", [](SimLineOptions*) {}, true, 98, true},
    {"lost characters", [](SimLineOptions* o) { o->dropRate = 0.0005; }, true, 98, true},
    {"spurious characters", [](SimLineOptions* o) { o->insertRate = 0.0005; }, true, 98, true},
    {"spikes", [](SimLineOptions* o) { o->spikesPerSecond = 3; }, true, 98, true},
    {"changed characters", [](SimLineOptions* o) { o->glitchRate = 0.0005; }, true, 98, true},
    {"DCC between MM packets", [](SimLineOptions* o) { o->dccRate = 0.3; }, true, 98, true},
    {"mfx-like bursts", [](SimLineOptions* o) { o->mfxRate = 0.3; }, true, 98, true},
    {"direct accessory form", [](SimLineOptions* o) { o->accessoryWaveform = false; }, true, 98,
     false},
    {"everything at once, rarely",
     [](SimLineOptions* o) {
         o->dropRate = 0.0002;
         o->insertRate = 0.0002;
         o->glitchRate = 0.0002;
         o->spikesPerSecond = 0.5;
         o->dccRate = 0.05;
         o->mfxRate = 0.05;
     },
     true, 98, true},
    {"inverted wiring", [](SimLineOptions* o) { o->inverted = true; }, false, 0, false},
};

const size_t LINE_ROW_COUNT = sizeof LINE_ROWS / sizeof LINE_ROWS[0];
