// The totals of a line-sweep (line_sweep.cpp), per row over its runs, and
// the comparison with a stored baseline that CI makes.
//
// A totals file holds one line a row: the row's name, a tab, then runs,
// packets shown, phantoms, double packets untouched, clean, clean shown;
// lines without a tab (a "#" comment) are skipped.
//
//   Row          a row of the sweep by name, added where new
//   Add          one run's figures to a row
//   Share        a row's recall in per cent (0 where nothing came through clean)
//   Print        the table
//   Markdown     the rows as Markdown tables, one section a kind of row:
//                the line-model table ("table: ..."), the turnouts, the
//                family ("profile / fault set", also as matrices of recall
//                and of packets never sent), the one-locomotive profiles
//                from their first content change (FROM_CHANGE_PREFIX), the
//                real DCC captures, the tolerance sweep (line_tolerance.h,
//                as its matrices only); a row
//                of none of these kinds lands under "Other rows"
//   WriteMarkdown  Markdown into a file; false where it cannot be written
//   WriteTotals  the rows into a totals file
//   ReadTotals   a totals file added into a sweep (runs in parallel add up)
//   Check        the rows of a baseline where the sweep is worse, each
//                printed: more phantoms, or recall down by more than
//                CHECK_RECALL_POINTS; a row of the baseline not run counts
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

constexpr double CHECK_RECALL_POINTS = 0.2;
constexpr char FROM_CHANGE_PREFIX[] = "from its first change: ";

struct Total {
    std::string name;
    size_t runs = 0, shown = 0, phantoms = 0, untouched = 0, clean = 0, cleanShown = 0;
};

struct Sweep {
    std::vector<Total> rows;
    std::map<std::string, size_t> byName;
};

Total& Row(Sweep* sweep, const std::string& name);
void Add(Sweep* sweep, const std::string& name, size_t shown, size_t phantoms, size_t untouched,
         size_t clean, size_t cleanShown);
double Share(const Total& t);
void Print(const Sweep& sweep);
std::string Markdown(const Sweep& sweep);
bool WriteMarkdown(const Sweep& sweep, const char* path);
void WriteTotals(const Sweep& sweep, const char* path);
bool ReadTotals(const char* path, Sweep* sweep);
int Check(const Sweep& sweep, const Sweep& baseline);
