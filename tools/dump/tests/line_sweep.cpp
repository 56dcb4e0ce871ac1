// line-sweep: the line-model table (line_table.h) with many seeds, read
// plain, for what one seed cannot show: how often the decoder still shows
// a packet that was never sent, and the recall over many draws of faults.
//
//   line-sweep [FIRST [LAST]]      seeds FIRST..LAST (default 1..96)
//
// Prints one line per run that showed a phantom (seed, row, the first
// phantom with the characters around it), then per row the phantoms and
// the untouched double packets decoded over all seeds.
#include <cstdio>
#include <cstdlib>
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
    std::printf("%-28s %5s %9s %16s %8s\n", "row", "runs", "phantoms", "untouched decoded",
                "share");
    for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
        const Total& t = totals[i];
        if (t.runs == 0) continue;
        std::printf("%-28s %5zu %9zu %8zu/%-8zu %7.2f%%\n", LINE_ROWS[i].name, t.runs, t.phantoms,
                    t.decoded, t.untouched,
                    t.untouched ? 100.0 * static_cast<double>(t.decoded) / t.untouched : 0.0);
    }
    return 0;
}
