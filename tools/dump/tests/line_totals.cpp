// The totals of a line-sweep; see line_totals.h.
#include "tools/dump/tests/line_totals.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/dump/tests/line_tolerance.h"

namespace {

// The kinds of row line-sweep runs, told apart by their names, each a
// section of the Markdown.
enum RowKind {
    ROW_TABLE,
    ROW_TURNOUTS,
    ROW_FAMILY,
    ROW_FROM_CHANGE,
    ROW_REAL_DCC,
    ROW_TOLERANCE,
    ROW_OTHER,
    ROW_KIND_COUNT
};

const char TABLE_PREFIX[] = "table: ";
const char TURNOUTS_PREFIX[] = "turnouts ";
const char REAL_DCC_PREFIX[] = "real DCC ";
const char FAMILY_SEPARATOR[] = " / ";

struct Section {
    const char* heading;
    const char* text;
    const char* firstColumn;
};

const Section SECTIONS[ROW_KIND_COUNT] = {
    {"The line-model table",
     "A central unit's refresh through the line model with one kind of fault a row, one run "
     "a seed.",
     "fault"},
    {"Turnouts",
     "Every accessory number form between the locomotives' refresh.  These rows count "
     "commands: untouched and clean are the commands of which a double packet came through "
     "untouched, clean shown those of them shown.",
     "row"},
    {"The family of lines", "Each traffic profile with each fault set, on a line drawn per seed.",
     "profile / fault set"},
    {"One locomotive from its first content change",
     "The one-locomotive profiles judged from the first double packet whose command differs "
     "from the one before it: one packet repeated proves no alignment until the content "
     "changes.  Packets shown before that are left out.",
     "profile / fault set"},
    {"Real DCC captures",
     "DCC track signals recorded from real decoders, as they are and inverted.  No Motorola "
     "packet was sent: every packet shown is one never sent.",
     "capture"},
    {"Edge asymmetry and jitter",
     "What the decoder tolerates of the interface's edges (line_tolerance.h): a clean line "
     "but for every space at the UART D longer and every mark D shorter (D > 0 lengthens "
     "the track's pulses with the usual wiring) and each edge jittered on its own within "
     "the jitter given; a central's 208 µs bit, an exact UART clock, one sample at "
     "mid-bit, no injected fault.  Locomotives: the generator's default scenario, its "
     "locomotive double packets counted.  Turnouts: three locomotives and a turnout command "
     "every 50 ms as 104 µs bits, its accessory double packets counted.  Every double "
     "packet is untouched (no fault is injected); recall is the share of them shown at "
     "their place, whatever the UART made of them.  Packets never sent are counted "
     "whatever their kind.  The run's alphabet: for each clean character the one the UART "
     "delivered most often for it; a double packet in it came through as the UART "
     "consistently reads that line, 100 % means every one did, 0 % that two bits came out "
     "as one character or no double packet kept its count of characters.",
     ""},
    {"Other rows", "", "row"},
};

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

RowKind KindOf(const std::string& name) {
    if (IsToleranceRow(name)) return ROW_TOLERANCE;
    if (StartsWith(name, FROM_CHANGE_PREFIX)) return ROW_FROM_CHANGE;
    if (name.find(FAMILY_SEPARATOR) != std::string::npos) return ROW_FAMILY;
    if (StartsWith(name, TABLE_PREFIX)) return ROW_TABLE;
    if (StartsWith(name, TURNOUTS_PREFIX)) return ROW_TURNOUTS;
    if (StartsWith(name, REAL_DCC_PREFIX)) return ROW_REAL_DCC;
    return ROW_OTHER;
}

// A row's name in its section: the prefix its heading already says dropped,
// and a '|' escaped so that it cannot end the cell.
std::string CellName(const std::string& name, RowKind kind) {
    std::string cell = name;
    if (kind == ROW_TABLE) cell = name.substr(sizeof TABLE_PREFIX - 1);
    if (kind == ROW_REAL_DCC) cell = name.substr(sizeof REAL_DCC_PREFIX - 1);
    if (kind == ROW_FROM_CHANGE) cell = name.substr(sizeof FROM_CHANGE_PREFIX - 1);
    std::string escaped;
    for (char c : cell) {
        if (c == '|') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string ShareCell(const Total& t) {
    if (!t.clean) return "none clean";
    char share[16];
    std::snprintf(share, sizeof share, "%.2f %%", Share(t));
    return share;
}

void RowsTable(std::ostringstream& out, const Sweep& sweep, RowKind kind) {
    out << "| " << SECTIONS[kind].firstColumn
        << " | runs | shown | never sent | untouched | clean | clean shown | recall |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const Total& t : sweep.rows)
        if (KindOf(t.name) == kind)
            out << "| " << CellName(t.name, kind) << " | " << t.runs << " | " << t.shown << " | "
                << t.phantoms << " | " << t.untouched << " | " << t.clean << " | " << t.cleanShown
                << " | " << ShareCell(t) << " |\n";
}

// The family as profiles down and fault sets across, in the order run;
// cell gives one row's figure.
template <typename Cell>
void FamilyMatrix(std::ostringstream& out, const Sweep& sweep, Cell cell) {
    std::vector<std::string> profiles, faults;
    std::map<std::string, const Total*> byCell;
    for (const Total& t : sweep.rows) {
        if (KindOf(t.name) != ROW_FAMILY) continue;
        const size_t cut = t.name.find(FAMILY_SEPARATOR);
        const std::string profile = t.name.substr(0, cut);
        const std::string fault = t.name.substr(cut + sizeof FAMILY_SEPARATOR - 1);
        if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end())
            profiles.push_back(profile);
        if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(fault);
        byCell[t.name] = &t;
    }
    out << "| profile |";
    for (const std::string& f : faults) out << ' ' << CellName(f, ROW_FAMILY) << " |";
    out << "\n|---|";
    for (size_t i = 0; i < faults.size(); i++) out << "--:|";
    out << '\n';
    for (const std::string& p : profiles) {
        out << "| " << CellName(p, ROW_FAMILY) << " |";
        for (const std::string& f : faults) {
            const auto it = byCell.find(p + FAMILY_SEPARATOR + f);
            out << ' ' << (it == byCell.end() ? std::string("not run") : cell(*it->second)) << " |";
        }
        out << '\n';
    }
}

}  // namespace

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

std::string Markdown(const Sweep& sweep) {
    std::ostringstream out;
    out << "Columns: runs, one a seed; shown, the packets the decoder showed; never sent, "
           "those of them no double packet carried there (line_judge.h); untouched, the "
           "double packets no injected fault touched; clean, those of them in the run's own "
           "alphabet; clean shown, those of them shown; recall, clean shown of clean (none "
           "clean: no run of the row delivered one).\n";
    for (int kind = 0; kind < ROW_KIND_COUNT; kind++) {
        bool any = false;
        for (const Total& t : sweep.rows) any = any || KindOf(t.name) == kind;
        if (!any) continue;
        const Section& section = SECTIONS[kind];
        out << "\n## " << section.heading << "\n\n";
        if (*section.text) out << section.text << "\n\n";
        if (kind == ROW_FAMILY) {
            out << "### Recall\n\n";
            FamilyMatrix(out, sweep, ShareCell);
            out << "\n### Packets never sent\n\n";
            FamilyMatrix(out, sweep, [](const Total& t) { return std::to_string(t.phantoms); });
            out << "\n### Every row\n\n";
        }
        if (kind == ROW_TOLERANCE) {
            out << ToleranceMarkdown(sweep);
            continue;
        }
        RowsTable(out, sweep, static_cast<RowKind>(kind));
    }
    return out.str();
}

bool WriteMarkdown(const Sweep& sweep, const char* path) {
    std::ofstream out(path);
    out << Markdown(sweep);
    out.close();
    return !out.fail();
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
