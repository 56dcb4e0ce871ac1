// The tolerance sweep; see line_tolerance.h.
#include "tools/dump/tests/line_tolerance.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_records.h"
#include "tools/dump/tests/line_table.h"
#include "tools/sim/scenario.h"

namespace {

const char ROW_PREFIX[] = "tolerance: ";
const char* const TRAFFIC_NAMES[TOLERANCE_TRAFFIC_COUNT] = {"locomotives", "turnouts"};
const char* const TRAFFIC_HEADINGS[TOLERANCE_TRAFFIC_COUNT] = {"Locomotives", "Turnouts"};

constexpr int JITTER_CELLS = TOLERANCE_JITTER_MAX_US + 1;
constexpr int ASYMMETRY_CELLS = TOLERANCE_ASYMMETRY_STEPS + 1;
// A turnout command this often: each double packet of one takes about 5 ms
// of a line the locomotives' refresh shares.
constexpr long long TURNOUT_EVERY_MS = 50;

// Three locomotives keep the refresh going between the turnouts, whose
// numbers, colours and states the seed draws.
std::string TurnoutTraffic(uint64_t seed) {
    SimRandom r = {seed ^ 0x1F83D9ABFB41BD6BULL};
    std::string s =
        "loco 34 mm2 speed 7 forward f0 on\nloco 12 mm1 speed 3\nloco 83 mm2 speed 2 reverse\n";
    for (long long t = 0; t < TOLERANCE_SECONDS_US / 1000; t += TURNOUT_EVERY_MS)
        s += "accessory " + std::to_string(1 + SimRandomBelow(&r, 1020)) +
             (SimRandomBelow(&r, 2) ? " green" : " red") +
             (SimRandomBelow(&r, 2) ? " on" : " off") + "\npause " +
             std::to_string(TURNOUT_EVERY_MS) + "ms\n";
    return s;
}

std::string AsymmetryText(int us) {
    char text[16];
    std::snprintf(text, sizeof text, us > 0 ? "+%d µs" : "%d µs", us);
    return text;
}

// Of the untouched double packets, in per cent; "none untouched" where none.
std::string OfUntouched(size_t count, const Total& t) {
    if (!t.untouched) return "none untouched";
    char share[16];
    std::snprintf(share, sizeof share, "%.2f %%",
                  100.0 * static_cast<double>(count) / static_cast<double>(t.untouched));
    return share;
}

std::string Recall(const Total& t) {
    return OfUntouched(t.shown, t);
}

std::string CleanShare(const Total& t) {
    return OfUntouched(t.clean, t);
}

std::string NeverSent(const Total& t) {
    return std::to_string(t.phantoms);
}

// One traffic's cells, D down and jitter across, `figure` of each.
void Matrix(std::ostringstream& out, const Sweep& sweep, ToleranceTraffic traffic,
            std::string (*figure)(const Total&)) {
    out << "| D \\ jitter |";
    for (int j = 0; j < JITTER_CELLS; j++) out << ' ' << j << " µs |";
    out << "\n|--:|";
    for (int j = 0; j < JITTER_CELLS; j++) out << "--:|";
    out << '\n';
    for (int a = 0; a < ASYMMETRY_CELLS; a++) {
        const int asymmetryUs = TOLERANCE_ASYMMETRY_MIN_US + a * TOLERANCE_ASYMMETRY_STEP_US;
        out << "| " << AsymmetryText(asymmetryUs) << " |";
        for (int j = 0; j < JITTER_CELLS; j++) {
            const auto it = sweep.byName.find(ToleranceRowName({traffic, asymmetryUs, j}));
            out << ' ' << (it == sweep.byName.end() ? "not run" : figure(sweep.rows[it->second]))
                << " |";
        }
        out << '\n';
    }
}

}  // namespace

ToleranceCell ToleranceCellAt(size_t index) {
    const size_t perTraffic = ASYMMETRY_CELLS * JITTER_CELLS;
    const int inTraffic = static_cast<int>(index % perTraffic);
    return {static_cast<ToleranceTraffic>(index / perTraffic),
            TOLERANCE_ASYMMETRY_MIN_US + inTraffic / JITTER_CELLS * TOLERANCE_ASYMMETRY_STEP_US,
            inTraffic % JITTER_CELLS};
}

std::string ToleranceRowName(const ToleranceCell& cell) {
    return std::string(ROW_PREFIX) + TRAFFIC_NAMES[cell.traffic] + ", D " +
           std::to_string(cell.asymmetryUs) + " us, jitter " + std::to_string(cell.jitterUs) +
           " us";
}

bool IsToleranceRow(const std::string& name) {
    return name.rfind(ROW_PREFIX, 0) == 0;
}

bool ToleranceCellOf(const std::string& name, ToleranceCell* cell) {
    if (!IsToleranceRow(name)) return false;
    for (int t = 0; t < TOLERANCE_TRAFFIC_COUNT; t++) {
        const std::string lead = std::string(ROW_PREFIX) + TRAFFIC_NAMES[t] + ", D ";
        if (name.rfind(lead, 0) != 0) continue;
        int asymmetryUs = 0, jitterUs = 0, end = 0;
        if (std::sscanf(name.c_str() + lead.size(), "%d us, jitter %d us%n", &asymmetryUs,
                        &jitterUs, &end) != 2 ||
            name.size() != lead.size() + static_cast<size_t>(end))
            return false;
        const int step = asymmetryUs - TOLERANCE_ASYMMETRY_MIN_US;
        if (step < 0 || step % TOLERANCE_ASYMMETRY_STEP_US != 0 ||
            step / TOLERANCE_ASYMMETRY_STEP_US > TOLERANCE_ASYMMETRY_STEPS || jitterUs < 0 ||
            jitterUs > TOLERANCE_JITTER_MAX_US)
            return false;
        *cell = {static_cast<ToleranceTraffic>(t), asymmetryUs, jitterUs};
        return true;
    }
    return false;
}

bool RunTolerance(Sweep* sweep, const ToleranceCell& cell, uint64_t seed) {
    SimLineOptions options = LineOptions(seed);
    options.asymmetryNs = cell.asymmetryUs * LINE_NS_PER_US;
    options.jitterNs = cell.jitterUs * LINE_NS_PER_US;
    options.edgeJitter = true;
    const std::string name = ToleranceRowName(cell);
    const std::string scenario =
        cell.traffic == TOLERANCE_TURNOUTS ? TurnoutTraffic(seed) : SimDefaultScenario;
    const Rendered r = Render(scenario.c_str(), options, TOLERANCE_SECONDS_US);
    if (!r.ok) {
        std::printf("seed %llu, %s: the line model failed: %s\n",
                    static_cast<unsigned long long>(seed), name.c_str(), r.error.c_str());
        return false;
    }
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(RecordedFrom(r.chars, 0)), false);
    const std::vector<SentPacket> sent = SentPackets(r.chars, r.truth, 0);
    const Judgement j = JudgeShown(sent, aligned);
    const SimPacketKind counted =
        cell.traffic == TOLERANCE_TURNOUTS ? SIM_PACKET_ACCESSORY : SIM_PACKET_LOCO;
    size_t untouched = 0, untouchedShown = 0, clean = 0, cleanShown = 0;
    for (size_t i = 0; i < sent.size(); i++) {
        if (r.truth[sent[i].truth].kind != counted || !sent[i].untouched) continue;
        untouched++;
        untouchedShown += j.shownAt[i];
        clean += sent[i].clean;
        cleanShown += sent[i].clean && j.shownAt[i];
    }
    Add(sweep, name, untouchedShown, j.phantoms, untouched, clean, cleanShown);
    if (j.phantoms > 0)
        std::printf("seed %llu, %s: %zu phantoms, first at char %llu, %s:%s\n",
                    static_cast<unsigned long long>(seed), name.c_str(), j.phantoms,
                    static_cast<unsigned long long>(j.firstPhantomAt),
                    CommandText(j.firstPhantom).c_str(),
                    Context(r.chars, j.firstPhantomAt).c_str());
    return true;
}

std::string ToleranceMarkdown(const Sweep& sweep) {
    std::ostringstream out;
    for (int t = 0; t < TOLERANCE_TRAFFIC_COUNT; t++) {
        const ToleranceTraffic traffic = static_cast<ToleranceTraffic>(t);
        const std::string heading = TRAFFIC_HEADINGS[t];
        out << "### " << heading << ": recall\n\n";
        Matrix(out, sweep, traffic, Recall);
        out << "\n### " << heading << ": packets never sent\n\n";
        Matrix(out, sweep, traffic, NeverSent);
        out << "\n### " << heading << ": untouched double packets in the run's alphabet\n\n";
        Matrix(out, sweep, traffic, CleanShare);
        if (t + 1 < TOLERANCE_TRAFFIC_COUNT) out << '\n';
    }
    return out.str();
}
