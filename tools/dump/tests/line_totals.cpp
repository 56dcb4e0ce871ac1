// The totals of a line-sweep; see line_totals.h.
#include "tools/dump/tests/line_totals.h"

#include <cstdio>
#include <fstream>
#include <sstream>

Total& Row(Sweep* sweep, const std::string& name) {
    auto [it, added] = sweep->byName.emplace(name, sweep->rows.size());
    if (added) sweep->rows.push_back(Total{name});
    return sweep->rows[it->second];
}

void Add(Sweep* sweep, const std::string& name, size_t shown, size_t phantoms, size_t untouched,
         size_t clean, size_t cleanShown) {
    Total& t = Row(sweep, name);
    t.runs++;
    t.shown += shown;
    t.phantoms += phantoms;
    t.untouched += untouched;
    t.clean += clean;
    t.cleanShown += cleanShown;
}

double Share(const Total& t) {
    return t.clean ? 100.0 * static_cast<double>(t.cleanShown) / static_cast<double>(t.clean) : 0;
}

void Print(const Sweep& sweep) {
    std::printf("%-58s %5s %8s %8s %9s %9s %9s %8s\n", "row", "runs", "shown", "phantoms",
                "untouched", "clean", "shown", "share");
    for (const Total& t : sweep.rows) {
        char share[16] = "none clean";
        if (t.clean) std::snprintf(share, sizeof share, "%7.2f%%", Share(t));
        std::printf("%-58s %5zu %8zu %8zu %9zu %9zu %9zu %8s\n", t.name.c_str(), t.runs, t.shown,
                    t.phantoms, t.untouched, t.clean, t.cleanShown, share);
    }
}

void WriteTotals(const Sweep& sweep, const char* path) {
    std::ofstream out(path);
    out << "# line-sweep totals: row, a tab, runs shown phantoms untouched clean shown-clean\n";
    for (const Total& t : sweep.rows)
        out << t.name << '\t' << t.runs << ' ' << t.shown << ' ' << t.phantoms << ' ' << t.untouched
            << ' ' << t.clean << ' ' << t.cleanShown << '\n';
}

bool ReadTotals(const char* path, Sweep* sweep) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Total read;
        std::istringstream counts(line.substr(tab + 1));
        counts >> read.runs >> read.shown >> read.phantoms >> read.untouched >> read.clean >>
            read.cleanShown;
        Total& t = Row(sweep, line.substr(0, tab));
        t.runs += read.runs;
        t.shown += read.shown;
        t.phantoms += read.phantoms;
        t.untouched += read.untouched;
        t.clean += read.clean;
        t.cleanShown += read.cleanShown;
    }
    return true;
}

int Check(const Sweep& sweep, const Sweep& baseline) {
    int worse = 0;
    for (const Total& b : baseline.rows) {
        const auto it = sweep.byName.find(b.name);
        if (it == sweep.byName.end()) {
            std::printf("check: row \"%s\" of the baseline was not run\n", b.name.c_str());
            worse++;
            continue;
        }
        const Total& t = sweep.rows[it->second];
        if (t.phantoms > b.phantoms) {
            std::printf("check: %s: %zu packets never sent, baseline %zu\n", b.name.c_str(),
                        t.phantoms, b.phantoms);
            worse++;
        }
        if (b.clean && Share(t) < Share(b) - CHECK_RECALL_POINTS) {
            std::printf("check: %s: recall %.2f %%, baseline %.2f %%\n", b.name.c_str(), Share(t),
                        Share(b));
            worse++;
        }
    }
    return worse;
}
