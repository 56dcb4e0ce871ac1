// The tolerance sweep's bookkeeping (line_tolerance.h): which cell an index
// is, the row name that carries a cell through the totals files, and where
// a cell's figures land in the Markdown matrices.  The sweep itself runs in
// line-sweep --tolerance, never here.
#include "tools/dump/tests/line_tolerance.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

namespace {

struct CellCase {
    size_t index;
    ToleranceTraffic traffic;
    int asymmetryUs;
    int jitterUs;
    const char* name;
};

const CellCase CELLS[] = {
    {0, TOLERANCE_LOCOS, -20, 0, "tolerance: locomotives, D -20 us, jitter 0 us"},
    {4, TOLERANCE_LOCOS, -20, 4, "tolerance: locomotives, D -20 us, jitter 4 us"},
    {5, TOLERANCE_LOCOS, -18, 0, "tolerance: locomotives, D -18 us, jitter 0 us"},
    {52, TOLERANCE_LOCOS, 0, 2, "tolerance: locomotives, D 0 us, jitter 2 us"},
    {104, TOLERANCE_LOCOS, 20, 4, "tolerance: locomotives, D 20 us, jitter 4 us"},
    {105, TOLERANCE_TURNOUTS, -20, 0, "tolerance: turnouts, D -20 us, jitter 0 us"},
    {143, TOLERANCE_TURNOUTS, -6, 3, "tolerance: turnouts, D -6 us, jitter 3 us"},
    {209, TOLERANCE_TURNOUTS, 20, 4, "tolerance: turnouts, D 20 us, jitter 4 us"},
};

TEST(ToleranceCells, IndexNameAndBackAgree) {
    EXPECT_EQ(TOLERANCE_CELL_COUNT, 210u);
    for (const CellCase& c : CELLS) {
        SCOPED_TRACE(c.name);
        const ToleranceCell cell = ToleranceCellAt(c.index);
        EXPECT_EQ(cell.traffic, c.traffic);
        EXPECT_EQ(cell.asymmetryUs, c.asymmetryUs);
        EXPECT_EQ(cell.jitterUs, c.jitterUs);
        EXPECT_EQ(ToleranceRowName(cell), c.name);
        ToleranceCell back{};
        ASSERT_TRUE(ToleranceCellOf(c.name, &back));
        EXPECT_EQ(back.traffic, c.traffic);
        EXPECT_EQ(back.asymmetryUs, c.asymmetryUs);
        EXPECT_EQ(back.jitterUs, c.jitterUs);
    }
}

TEST(ToleranceCells, EveryCellHasARowOfItsOwn) {
    std::set<std::string> names;
    for (size_t i = 0; i < TOLERANCE_CELL_COUNT; i++) {
        const std::string name = ToleranceRowName(ToleranceCellAt(i));
        ToleranceCell back{};
        ASSERT_TRUE(ToleranceCellOf(name, &back)) << name;
        EXPECT_EQ(ToleranceRowName(back), name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), TOLERANCE_CELL_COUNT);
}

TEST(ToleranceCells, OtherRowsAndCellsOffTheGridAreNoCells) {
    const char* const NOT_CELLS[] = {
        "table: clean",
        "2 to 40 locos / clean",
        "tolerance: locomotives, D 3 us, jitter 0 us",   // between grid points
        "tolerance: locomotives, D 22 us, jitter 0 us",  // beyond the grid
        "tolerance: turnouts, D 0 us, jitter 5 us",
        "tolerance: turnouts, D 0 us, jitter -1 us",
        "tolerance: trams, D 0 us, jitter 0 us",
        "tolerance: turnouts, D 0 us, jitter 0 us, again",
    };
    for (const char* name : NOT_CELLS) {
        ToleranceCell cell{};
        EXPECT_FALSE(ToleranceCellOf(name, &cell)) << name;
    }
}

// The cells of a matrix line: "| D | j0 | j1 | ..." split at the bars.
std::vector<std::string> MatrixLine(const std::string& markdown, const std::string& heading,
                                    const std::string& asymmetry) {
    std::istringstream in(markdown.substr(markdown.find("### " + heading + "\n")));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("| " + asymmetry + " |", 0) == 0) break;
    std::vector<std::string> cells;
    std::istringstream row(line);
    std::string cell;
    std::getline(row, cell, '|');  // before the first bar
    while (std::getline(row, cell, '|'))
        cells.push_back(cell.substr(1, cell.size() > 1 ? cell.size() - 2 : 0));
    return cells;
}

TEST(ToleranceMarkdown, EachCellsFiguresLandInItsPlace) {
    Sweep sweep;
    // Two runs of one cell add up: 380 of 500 untouched shown, 400 of them
    // clean, 5 never sent.
    const std::string cell = ToleranceRowName({TOLERANCE_TURNOUTS, -2, 3});
    Add(&sweep, cell, 190, 2, 250, 200, 150);
    Add(&sweep, cell, 190, 3, 250, 200, 150);
    Add(&sweep, ToleranceRowName({TOLERANCE_LOCOS, 4, 0}), 99, 0, 100, 100, 99);
    Add(&sweep, ToleranceRowName({TOLERANCE_LOCOS, 20, 1}), 0, 0, 80, 0, 0);
    Add(&sweep, ToleranceRowName({TOLERANCE_LOCOS, -20, 0}), 0, 0, 0, 0, 0);
    Add(&sweep, "table: clean", 10, 0, 10, 10, 10);
    const std::string md = Markdown(sweep);
    ASSERT_NE(md.find("## Edge asymmetry and jitter"), std::string::npos) << md;
    // The tolerance rows go to their matrices, not to a table of every row.
    EXPECT_EQ(md.find("| tolerance: "), std::string::npos) << md;
    EXPECT_EQ(md.find("## Other rows"), std::string::npos) << md;

    struct Expect {
        const char* heading;
        const char* asymmetry;
        std::vector<std::string> cells;  // D, then jitter 0..4
    };
    const Expect EXPECTED[] = {
        {"Turnouts: recall",
         "-2 µs",
         {"-2 µs", "not run", "not run", "not run", "76.00 %", "not run"}},
        {"Turnouts: packets never sent",
         "-2 µs",
         {"-2 µs", "not run", "not run", "not run", "5", "not run"}},
        {"Turnouts: untouched double packets in the run's alphabet",
         "-2 µs",
         {"-2 µs", "not run", "not run", "not run", "80.00 %", "not run"}},
        {"Turnouts: recall",
         "+4 µs",
         {"+4 µs", "not run", "not run", "not run", "not run", "not run"}},
        {"Locomotives: recall",
         "+4 µs",
         {"+4 µs", "99.00 %", "not run", "not run", "not run", "not run"}},
        {"Locomotives: recall",
         "-2 µs",
         {"-2 µs", "not run", "not run", "not run", "not run", "not run"}},
        {"Locomotives: recall",
         "+20 µs",
         {"+20 µs", "not run", "0.00 %", "not run", "not run", "not run"}},
        {"Locomotives: untouched double packets in the run's alphabet",
         "+20 µs",
         {"+20 µs", "not run", "0.00 %", "not run", "not run", "not run"}},
        {"Locomotives: recall",
         "-20 µs",
         {"-20 µs", "none untouched", "not run", "not run", "not run", "not run"}},
        {"Locomotives: packets never sent",
         "+4 µs",
         {"+4 µs", "0", "not run", "not run", "not run", "not run"}},
        {"Locomotives: recall",
         "0 µs",
         {"0 µs", "not run", "not run", "not run", "not run", "not run"}},
    };
    for (const Expect& e : EXPECTED) {
        SCOPED_TRACE(std::string(e.heading) + ", D " + e.asymmetry);
        EXPECT_EQ(MatrixLine(md, e.heading, e.asymmetry), e.cells);
    }
}

}  // namespace
