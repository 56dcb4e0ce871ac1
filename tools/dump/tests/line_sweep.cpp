// line-sweep: the decoder judged (line_judge.h) on the line-model table
// (line_table.h) and on the family of lines (line_family.h) with many
// seeds, in one process, for what one seed cannot show: how often the
// decoder shows a packet that was never sent there, and its recall over
// many draws of faults, lines and traffic.
//
//   line-sweep [OPTIONS] [FIRST [LAST]]             tuned seeds, 1..9000 (default 1..96)
//   line-sweep --held-out [OPTIONS] FIRST [LAST]    held-out seeds, from 1000001
//   line-sweep --tolerance [OPTIONS] [FIRST [LAST]] the tolerance sweep alone, tuned seeds
//   line-sweep --sum [--markdown FILE] FILE...      totals of runs in parallel, added
//   OPTIONS: --totals FILE   also write the rows' totals, one line a row
//            --check FILE    compare with a stored baseline of totals
//            --markdown FILE also write the rows as Markdown tables
//                            (docs/decoder-quality.md: make decoder-quality)
//
// The split (line_family.h): tuning looks only at seeds 1..9000, whose
// line parameters lie on the grid; seeds from 1000001 draw them between
// the grid points and are the held-out half, run once for the record and
// never by CI or the tests.  Each half refuses the other's seeds.
//
// Prints one line per run that showed a phantom (seed, row, the first
// phantom with the characters around it), then per row: runs, packets
// shown, of them phantoms, the double packets no fault touched, of them
// clean (in the run's alphabet), of those shown, and the share; a row
// where nothing came through clean says so with its figures.  The turnout
// rows count commands instead of double packets.  LINE_SWEEP_MISSED=1
// lists the turnout commands that came through and were not shown.
//
// --tolerance runs, instead of the table and the family, every cell of the
// tolerance sweep (line_tolerance.h: edge asymmetry and per-edge jitter on
// a clean line) once a seed, on the tuned half only.
//
// --check fails (status 1) where a row of the baseline shows more packets
// never sent than the baseline, or its recall fell by more than 0.2 points.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dump/tests/line_family.h"
#include "tools/dump/tests/line_table.h"
#include "tools/dump/tests/line_tolerance.h"
#include "tools/dump/tests/line_totals.h"
#include "tools/sim/scenario.h"

namespace {

void RunTable(Sweep* sweep, unsigned long seed) {
    for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
        const LineRow& row = LINE_ROWS[i];
        if (!row.checkRecall) continue;
        SimLineOptions options = LineOptions(seed);
        row.setUp(&options);
        const Rendered r = Render(SimDefaultScenario, options, LINE_SECONDS_US);
        if (!r.ok) {
            std::printf("seed %lu, table: %s: the line model failed: %s\n", seed, row.name,
                        r.error.c_str());
            continue;
        }
        const Outcome o = Decode(r, false);
        Add(sweep, std::string("table: ") + row.name, o.packets, o.phantoms, o.untouched,
            o.untouched, o.untouchedDecoded);
        if (o.phantoms > 0)
            std::printf("seed %lu, table: %s: %zu phantoms, %s\n", seed, row.name, o.phantoms,
                        o.firstPhantom.c_str());
    }
    const bool listMissed = std::getenv("LINE_SWEEP_MISSED") != nullptr;
    const std::string scenario = TurnoutScenario();
    for (int jittered = 0; jittered < 2; jittered++) {
        SimLineOptions options = LineOptions(seed);
        options.jitterNs = jittered ? 1000 : 0;
        const TurnoutOutcome o = JudgeTurnouts(Render(scenario.c_str(), options, LINE_SECONDS_US));
        const char* name = jittered ? "turnouts with 1 us of jitter (commands)"
                                    : "turnouts without jitter (commands)";
        Add(sweep, name, 0, o.phantoms, o.cameThrough, o.cameThrough, o.shown);
        if (o.phantoms > 0)
            std::printf("seed %lu, %s: %zu phantoms, %s\n", seed, name, o.phantoms,
                        o.firstPhantom.c_str());
        for (size_t i = 0; listMissed && i < o.missed.size(); i++)
            std::printf("seed %lu, %s: not shown: %s\n", seed, name, o.missed[i].c_str());
    }
}

void Report(Sweep* sweep, const std::string& name, unsigned long seed, const FamilyRun& run) {
    if (!run.ok) {
        std::printf("seed %lu, %s: the line model failed\n", seed, name.c_str());
        return;
    }
    const Judgement& j = run.judgement;
    Add(sweep, name, j.shown, j.phantoms, j.untouched, j.clean, j.cleanShown);
    if (j.phantoms > 0)
        std::printf(
            "seed %lu, %s (asymmetry %lld ns, %s, clock %d ppm, bit %lld ns, jitter %lld ns, from "
            "char %zu): %zu phantoms, first %s\n",
            seed, name.c_str(), run.line.asymmetryNs, run.line.majority ? "majority" : "mid-bit",
            run.line.clockPpm, run.line.centralBitNs, run.line.jitterNs, run.phase, j.phantoms,
            run.firstPhantom.c_str());
}

const char* const REAL_DCC[] = {"decoder_140.sr", "decoder_2_light.sr", "decoder_310.sr"};

void RunFamilyRows(Sweep* sweep, unsigned long seed, FamilyHalf half,
                   const std::vector<std::vector<uint8_t>>& captures) {
    const std::vector<const LineRow*> faults = FamilyFaultRows();
    uint64_t row = 0;
    for (size_t p = 0; p < FAMILY_PROFILE_COUNT; p++)
        for (const LineRow* f : faults) {
            const std::string name = std::string(FAMILY_PROFILES[p].name) + " / " + f->name;
            const FamilyRun run = RunFamily(FAMILY_PROFILES[p], *f, seed, row++, half);
            Report(sweep, name, seed, run);
            if (FAMILY_PROFILES[p].fromChange && run.ok) {
                const Judgement& j = run.fromChange;
                Add(sweep, FROM_CHANGE_PREFIX + name, j.shown, j.phantoms, j.untouched, j.clean,
                    j.cleanShown);
            }
        }
    for (size_t c = 0; c < captures.size(); c++)
        for (bool inverted : {false, true}) {
            const std::string name =
                std::string("real DCC ") + REAL_DCC[c] + (inverted ? ", inverted" : "");
            Report(sweep, name, seed, RunRealDcc(captures[c], inverted, seed, row++, half));
        }
}

void RunToleranceCells(Sweep* sweep, unsigned long seed) {
    for (size_t i = 0; i < TOLERANCE_CELL_COUNT; i++) RunTolerance(sweep, ToleranceCellAt(i), seed);
}

// Where --markdown was given, the tables into its file; false, said on
// stderr, where the file cannot be written.
bool WrittenAsMarkdown(const Sweep& sweep, const char* path) {
    if (!path || WriteMarkdown(sweep, path)) return true;
    std::fprintf(stderr, "line-sweep: %s: cannot be written\n", path);
    return false;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: line-sweep [--totals FILE] [--check FILE] [--markdown FILE] [FIRST [LAST]]\n"
        "       line-sweep --held-out [--totals FILE] [--markdown FILE] FIRST [LAST]\n"
        "       line-sweep --tolerance [--totals FILE] [--markdown FILE] [FIRST [LAST]]\n"
        "       line-sweep --sum [--markdown FILE] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    FamilyHalf half = FAMILY_TUNED;
    bool tolerance = false;
    const char* totalsPath = nullptr;
    const char* checkPath = nullptr;
    const char* markdownPath = nullptr;
    std::vector<unsigned long> seeds;
    int i = 1;
    if (argc > 1 && std::strcmp(argv[1], "--sum") == 0) {
        Sweep sum;
        int files = 0;
        for (i = 2; i < argc; i++) {
            if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
                markdownPath = argv[++i];
                continue;
            }
            if (!ReadTotals(argv[i], &sum)) {
                std::fprintf(stderr, "line-sweep: %s: cannot be read\n", argv[i]);
                return 1;
            }
            files++;
        }
        if (files == 0) return Usage();
        Print(sum);
        return WrittenAsMarkdown(sum, markdownPath) ? 0 : 1;
    }
    for (; i < argc; i++) {
        if (std::strcmp(argv[i], "--held-out") == 0)
            half = FAMILY_HELD_OUT;
        else if (std::strcmp(argv[i], "--tolerance") == 0)
            tolerance = true;
        else if (std::strcmp(argv[i], "--totals") == 0 && i + 1 < argc)
            totalsPath = argv[++i];
        else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc)
            checkPath = argv[++i];
        else if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc)
            markdownPath = argv[++i];
        else if (argv[i][0] != '-' && seeds.size() < 2)
            seeds.push_back(std::strtoul(argv[i], nullptr, 10));
        else
            return Usage();
    }
    if (half == FAMILY_HELD_OUT && (seeds.empty() || checkPath)) return Usage();
    if (tolerance && (half == FAMILY_HELD_OUT || checkPath)) return Usage();
    const unsigned long first = seeds.empty() ? 1 : seeds[0];
    const unsigned long last = seeds.size() > 1 ? seeds[1] : seeds.empty() ? 96 : first;
    const bool tunedSeeds = first >= 1 && last <= FAMILY_TUNED_LAST;
    if (first > last || (half == FAMILY_TUNED && !tunedSeeds) ||
        (half == FAMILY_HELD_OUT && first < FAMILY_HELD_OUT_FIRST)) {
        std::fprintf(stderr,
                     "line-sweep: seeds %lu..%lu: the tuned half is 1..%llu, the held-out half "
                     "from %llu on (--held-out)\n",
                     first, last, static_cast<unsigned long long>(FAMILY_TUNED_LAST),
                     static_cast<unsigned long long>(FAMILY_HELD_OUT_FIRST));
        return 2;
    }
    std::vector<std::vector<uint8_t>> captures;
    for (size_t c = 0; !tolerance && c < sizeof REAL_DCC / sizeof REAL_DCC[0]; c++) {
        const char* name = REAL_DCC[c];
        const std::string path = std::string(PELITRAX_REALDCC) + "/" + name;
        captures.push_back(LoadRealDcc(path.c_str()));
        if (captures.back().empty()) {
            std::fprintf(stderr, "line-sweep: %s: cannot be read\n", path.c_str());
            return 1;
        }
    }
    Sweep sweep;
    for (unsigned long seed = first; seed <= last; seed++) {
        if (tolerance) {
            RunToleranceCells(&sweep, seed);
            continue;
        }
        RunTable(&sweep, seed);
        RunFamilyRows(&sweep, seed, half, captures);
    }
    Print(sweep);
    if (totalsPath) WriteTotals(sweep, totalsPath);
    if (!WrittenAsMarkdown(sweep, markdownPath)) return 1;
    if (!checkPath) return 0;
    Sweep baseline;
    if (!ReadTotals(checkPath, &baseline)) {
        std::fprintf(stderr, "line-sweep: %s: cannot be read\n", checkPath);
        return 1;
    }
    const int worse = Check(sweep, baseline);
    std::printf("check against %s: %s\n", checkPath, worse ? "WORSE" : "no row worse");
    return worse ? 1 : 0;
}
