// line-sweep: the line-model table (line_table.h) with many seeds, read
// plain, for what one seed cannot show: how often the decoder still shows
// a packet that was never sent, and the recall over many draws of faults.
//
//   line-sweep [FIRST [LAST]]      seeds FIRST..LAST (default 1..96)
//
// Prints one line per run that showed a phantom (seed, row, the first
// phantom with the characters around it), then per row the phantoms and
// the untouched double packets decoded over all seeds; then the turnout
// table alike, without and with 1 us of jitter: the commands that came
// through in a double packet and of them those shown, packets never sent
// and accessory numbers never sent.  LINE_SWEEP_MISSED=1 lists the
// commands that came through and were not shown.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/dump/tests/line_table.h"
#include "tools/sim/scenario.h"

int main(int argc, char** argv) {
    if (argc > 3 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: line-sweep [FIRST [LAST]]\n");
        return 2;
    }
    const unsigned long first = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    const unsigned long last = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 96;
    struct Total {
        size_t phantoms = 0, untouched = 0, decoded = 0, runs = 0;
    };
    std::vector<Total> totals(LINE_ROW_COUNT);
    for (unsigned long seed = first; seed <= last; seed++) {
        for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
            const LineRow& row = LINE_ROWS[i];
            if (!row.checkRecall) continue;
            SimLineOptions options = LineOptions(seed);
            row.setUp(&options);
            const Rendered r = Render(SimDefaultScenario, options, LINE_SECONDS_US);
            if (!r.ok) {
                std::fprintf(stderr, "line-sweep: seed %lu, %s: the line model failed\n", seed,
                             row.name);
                return 1;
            }
            const Outcome o = Decode(r, false);
            Total& t = totals[i];
            t.phantoms += o.phantoms;
            t.untouched += o.untouched;
            t.decoded += o.untouchedDecoded;
            t.runs++;
            if (o.phantoms > 0)
                std::printf("seed %lu, %s: %zu phantoms, %s\n", seed, row.name, o.phantoms,
                            o.firstPhantom.c_str());
        }
    }
    struct TurnoutTotal {
        size_t runs = 0, cameThrough = 0, shown = 0, phantoms = 0, invented = 0;
    } turnouts[2];
    const bool listMissed = std::getenv("LINE_SWEEP_MISSED") != nullptr;
    const std::string scenario = TurnoutScenario();
    for (unsigned long seed = first; seed <= last; seed++) {
        for (int jittered = 0; jittered < 2; jittered++) {
            SimLineOptions options = LineOptions(seed);
            options.jitterNs = jittered ? 1000 : 0;
            const TurnoutOutcome o =
                JudgeTurnouts(Render(scenario.c_str(), options, LINE_SECONDS_US));
            TurnoutTotal& t = turnouts[jittered];
            t.runs++;
            t.cameThrough += o.cameThrough;
            t.shown += o.shown;
            t.phantoms += o.phantoms;
            t.invented += o.invented;
            if (o.phantoms > 0)
                std::printf("seed %lu, turnouts%s: %zu phantoms, %s\n", seed,
                            jittered ? " with jitter" : "", o.phantoms, o.firstPhantom.c_str());
            for (size_t i = 0; listMissed && i < o.missed.size(); i++)
                std::printf("seed %lu, turnouts%s: not shown: %s\n", seed,
                            jittered ? " with jitter" : "", o.missed[i].c_str());
        }
    }
    std::printf("%-28s %5s %9s %16s %8s\n", "row", "runs", "phantoms", "untouched decoded",
                "share");
    for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
        const Total& t = totals[i];
        if (t.runs == 0) continue;
        std::printf("%-28s %5zu %9zu %8zu/%-8zu %7.2f%%\n", LINE_ROWS[i].name, t.runs, t.phantoms,
                    t.decoded, t.untouched,
                    t.untouched ? 100.0 * static_cast<double>(t.decoded) / t.untouched : 0.0);
    }
    std::printf("%-28s %5s %9s %9s %16s %8s\n", "turnouts", "runs", "phantoms", "invented",
                "came through/shown", "share");
    for (int jittered = 0; jittered < 2; jittered++) {
        const TurnoutTotal& t = turnouts[jittered];
        std::printf("%-28s %5zu %9zu %9zu %8zu/%-8zu %7.2f%%\n",
                    jittered ? "with 1 us of jitter" : "without jitter", t.runs, t.phantoms,
                    t.invented, t.shown, t.cameThrough,
                    t.cameThrough ? 100.0 * static_cast<double>(t.shown) / t.cameThrough : 0.0);
    }
    return 0;
}
