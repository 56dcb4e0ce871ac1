// The plot and the live view's screen, from the layout's changes: a
// well-formed SVG with one series per locomotive, for few and for many; the
// rows of the live view with what changed in the last second marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/dump/tests/decoded_commands.h"
#include "tools/dump/tests/text_check.h"
#include "tools/dump/views/dump_plot.h"
#include "tools/dump/views/live_screen.h"
#include "tools/dump/views/live_source.h"

namespace {

LayoutState Layout;

void Apply(uint32_t ms, const MmDecoded& command, bool plot = true) {
    LayoutChange change;
    ApplyLayoutCommand(&Layout, ms, command, &change);
    if (plot) PlotChange(ms, change);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What PlotWrite writes, through a temporary file; "" when it failed.
std::string WritePlot() {
    char path[] = "/tmp/plot_testXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    close(fd);
    const bool written = PlotWrite(path, "Pelitrax.TRC");
    EXPECT_TRUE(written);
    const std::string svg = written ? ReadFile(path) : "";
    unlink(path);
    return svg;
}

size_t Count(const std::vector<std::string>& elements, const std::string& start) {
    size_t n = 0;
    for (const std::string& e : elements) n += e.rfind(start, 0) == 0;
    return n;
}

TEST(Plot, OneWellFormedSeriesPerLocomotiveForFewAndMany) {
    for (const int locos : {2, 40}) {
        SCOPED_TRACE(locos);
        ResetLayout(&Layout);
        PlotBegin();
        PlotTitle("2000-03-02 14:30:00");
        for (int a = 0; a < locos; a++) {
            Apply(100 + a, decoded::Speed(a + 1, 3, MM_FORWARD));
            Apply(2000 + a, decoded::Function(a + 1, 3, 1, true));
            Apply(5000 + a, decoded::Speed(a + 1, 9, MM_REVERSE));
            Apply(8000 + a, decoded::Speed(a + 1, 9, MM_REVERSE));  // no change, no point
        }
        Apply(3000, decoded::Accessory(5, true, true));
        Apply(3200, decoded::Accessory(5, true, false));
        PlotNoise(6000, 6100, false);
        PlotNoise(6050, 6300, false);  // overlapping spans merge
        PlotSeen(10000);
        const std::string svg = WritePlot();

        std::vector<std::string> elements;
        ASSERT_TRUE(text_check::IsWellFormedXml(svg, &elements)) << svg.substr(0, 400);
        ASSERT_FALSE(elements.empty());
        EXPECT_EQ(elements[0].rfind("svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
        EXPECT_EQ(Count(elements, "g class=\"loco\""), static_cast<size_t>(locos));
        for (int a = 1; a <= locos; a++)
            EXPECT_NE(svg.find("data-address=\"" + std::to_string(a) + "\""), std::string::npos)
                << a;
        // Forward then reverse: both colours of the step line are there.
        EXPECT_NE(svg.find("stroke=\"#1f77b4\""), std::string::npos);
        EXPECT_NE(svg.find("stroke=\"#ff7f0e\""), std::string::npos);
        EXPECT_NE(svg.find("<title>accessory 5 green on at 3.000 s</title>"), std::string::npos);
        EXPECT_NE(svg.find("<title>accessory 5 green off at 3.200 s</title>"), std::string::npos);
        EXPECT_NE(svg.find("seconds since the start of the recording"), std::string::npos);
        EXPECT_NE(svg.find("Pelitrax.TRC  recording started 2000-03-02 14:30:00"),
                  std::string::npos);
        // The two noise spans are one shaded rectangle.
        const size_t noise = svg.find("<g class=\"noise\"");
        ASSERT_NE(noise, std::string::npos);
        const std::string spans = svg.substr(noise, svg.find("</g>", noise) - noise);
        EXPECT_EQ(std::count(spans.begin(), spans.end(), '<'), 2)
            << spans;  // the group and one rect
    }
}

// Unseen in noise: the step line stops at the last sighting, the lane is
// shaded to the next, and no vertical joins the two sides.
TEST(Plot, ABlindSpanBreaksTheLineAndShadesTheLane) {
    ResetLayout(&Layout);
    PlotBegin();
    Apply(1000, decoded::Speed(34, 3, MM_FORWARD));
    ApplyLayoutNoise(&Layout, 2000, 2100);
    PlotNoise(2000, 2100, false);
    Apply(3000, decoded::Speed(34, 9, MM_FORWARD));
    PlotSeen(4000);
    const std::string svg = WritePlot();
    std::vector<std::string> elements;
    ASSERT_TRUE(text_check::IsWellFormedXml(svg, &elements));
    EXPECT_EQ(Count(elements, "rect class=\"unseen\""), 1u);
    EXPECT_NE(svg.find("<title>loco 34 unseen from 1.000 to 3.000 s</title>"), std::string::npos);
    // Two step lines, each level on its own: no vertical from 3 to 9.
    std::vector<std::string> lines;
    for (const std::string& e : elements)
        if (e.rfind("path fill=\"none\"", 0) == 0) lines.push_back(e);
    ASSERT_EQ(lines.size(), 2u) << svg;
    for (const std::string& line : lines) EXPECT_EQ(line.find('V'), std::string::npos) << line;
}

// For a forum post: every turnout a lane named with its number, an MM1
// direction change drawn, DCC a band of its own and not grey over the
// lanes; a recording with nothing decoded says so.
TEST(Plot, TurnoutLanesTurnsAndAForeignBand) {
    ResetLayout(&Layout);
    PlotBegin();
    Apply(1000, decoded::Speed(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
    Apply(2000, decoded::Turn(12));
    for (const int number : {5, 17, 6}) {
        Apply(3000 + number, decoded::Accessory(number, true, true));
        Apply(3100 + number, decoded::Accessory(number, false, true));
    }
    PlotNoise(4000, 4500, true);
    PlotNoise(4600, 4700, false);
    PlotSeen(6000);
    const std::string svg = WritePlot();
    std::vector<std::string> elements;
    ASSERT_TRUE(text_check::IsWellFormedXml(svg, &elements));
    EXPECT_EQ(Count(elements, "g class=\"turnout\""), 3u);
    // Sorted by number, each named on the picture.
    const size_t t5 = svg.find(">turnout 5</text>"), t6 = svg.find(">turnout 6</text>"),
                 t17 = svg.find(">turnout 17</text>");
    ASSERT_NE(t5, std::string::npos);
    ASSERT_NE(t17, std::string::npos);
    EXPECT_LT(t5, t6);
    EXPECT_LT(t6, t17);
    EXPECT_NE(svg.find(">loco 12 MM1</text>"), std::string::npos);
    EXPECT_EQ(Count(elements, "path class=\"turn\""), 1u);
    EXPECT_NE(svg.find("<title>loco 12 direction change at 2.000 s</title>"), std::string::npos);
    // The DCC span in its band, the other noise over the lanes: one rect each.
    for (const char* group : {"<g class=\"foreign\"", "<g class=\"noise\""}) {
        const size_t at = svg.find(group);
        ASSERT_NE(at, std::string::npos) << group;
        const std::string spans = svg.substr(at, svg.find("</g>", at) - at);
        EXPECT_EQ(std::count(spans.begin(), spans.end(), '<'), 2) << spans;
    }

    ResetLayout(&Layout);
    PlotBegin();
    PlotNoise(100, 3100, false);
    EXPECT_NE(WritePlot().find("no command decoded"), std::string::npos);
}

// A locomotive whose step changes every few milliseconds for 20 minutes: the
// picture holds what 1600 pixels can show, not every change.
TEST(Plot, ThePictureIsBoundedByItsResolution) {
    ResetLayout(&Layout);
    PlotBegin();
    for (uint32_t i = 0; i < 300000; i++)
        Apply(1000 + 4 * i, decoded::Speed(34, static_cast<int>(i % 15),
                                           i / 500 % 2 ? MM_FORWARD : MM_REVERSE, i % 3 == 0));
    const std::string svg = WritePlot();
    std::vector<std::string> elements;
    ASSERT_TRUE(text_check::IsWellFormedXml(svg, &elements));
    EXPECT_EQ(Count(elements, "g class=\"loco\""), 1u);
    EXPECT_LT(svg.size(), 1000000u);  // every change drawn: about 60 MB
}

TEST(Plot, UnwritableFileIsReported) {
    PlotBegin();
    EXPECT_FALSE(PlotWrite("/nonexistent-folder/plot.svg", "x"));
}

std::string RowText(const LiveRow* rows, int n, const std::string& start, bool* highlight) {
    for (int i = 0; i < n; i++) {
        const std::string text = rows[i].text;
        if (text.rfind(start, 0) == 0) {
            *highlight = rows[i].highlight;
            return text;
        }
    }
    return "";
}

TEST(LiveScreen, RowsShowTheStateAndMarkWhatChangedInTheLastSecond) {
    ResetLayout(&Layout);
    Apply(1000, decoded::Speed(34, 4, MM_REVERSE), false);
    Apply(1500, decoded::Speed(12, 3, MM_FORWARD, false, MM_FORMAT_MM1), false);
    Apply(5000, decoded::Speed(34, 7, MM_REVERSE), false);
    Apply(5200, decoded::Accessory(7, true, true), false);
    static LiveRow rows[LIVE_MAX_ROWS];
    LiveSignal signal{};
    signal.recordsPerSecond = 266;
    signal.signal = true;
    LiveControls controls{};
    int n = BuildLiveScreen(Layout, signal, 5500, "title", 24, 80, &controls, rows);
    ASSERT_GE(n, 8);
    EXPECT_STREQ(rows[0].text, "title");
    EXPECT_STREQ(rows[1].text, "signal  266 records/s  noise in the last 10 s: 0  clean");
    bool highlight = false;
    // Sorted by address: 12 before 34.
    const std::string loco12 = RowText(rows, n, "   12", &highlight);
    EXPECT_EQ(loco12, "   12  MM1      3  -        off  -    -    -    -        0      4.0");
    EXPECT_FALSE(highlight);
    const std::string loco34 = RowText(rows, n, "   34", &highlight);
    EXPECT_EQ(loco34, "   34  MM2      7  reverse  on   -    -    -    -        0      0.5");
    EXPECT_TRUE(highlight);  // changed 0.5 s ago
    int at12 = -1, at34 = -1;
    for (int i = 0; i < n; i++) {
        if (std::string(rows[i].text).rfind("   12", 0) == 0) at12 = i;
        if (std::string(rows[i].text).rfind("   34", 0) == 0) at34 = i;
    }
    EXPECT_LT(at12, at34);
    const std::string output = RowText(rows, n, "        7", &highlight);
    EXPECT_EQ(output, "        7        2/5  green  on          5.200");
    EXPECT_TRUE(highlight);

    // A second later nothing is marked.
    n = BuildLiveScreen(Layout, signal, 6500, "title", 24, 80, &controls, rows);
    RowText(rows, n, "   34", &highlight);
    EXPECT_FALSE(highlight);

    // A small window: rows cut to its width, and what is left out counted.
    n = BuildLiveScreen(Layout, signal, 6500, "title", 6, 20, &controls, rows);
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; i++) EXPECT_LE(std::string(rows[i].text).size(), 20u);
    EXPECT_STREQ(rows[5].text, "... 4 more below, 0 ");

    // Noise, then locomotive 12 again: its row ends in the span it was unseen.
    ApplyLayoutNoise(&Layout, 6000, 6300);
    Apply(6400, decoded::Speed(12, 3, MM_FORWARD, false, MM_FORMAT_MM1), false);
    n = BuildLiveScreen(Layout, signal, 6500, "title", 24, 80, &controls, rows);
    EXPECT_EQ(RowText(rows, n, "   12", &highlight),
              "   12  MM1      3  -        off  -    -    -    -        0      0.1  1.5-6.4");
    const std::string seen = RowText(rows, n, "   34", &highlight);  // no noise before 5.0
    EXPECT_EQ(seen.substr(seen.size() - 4), " 1.5") << seen;
}

TEST(LiveScreen, VerdictOfTheSignal) {
    struct Case {
        LiveSignal signal;
        const char* verdict;
    } cases[] = {
        {{0, 0, false, "good", LIVE_SOURCE_UNKNOWN, 0, 0, false}, "no signal"},
        {{0, 0, false, "good", LIVE_SIGNAL_GONE, 0, 0, false}, "signal gone (the recorder runs)"},
        {{0, 0, false, "good", LIVE_RECORDER_STOPPED, 0, 0, false}, "recorder stopped"},
        {{0, 0, false, "good", LIVE_NOT_GROWING, 0, 0, false}, "file not growing"},
        {{266, 0, true, nullptr, LIVE_SIGNAL_GONE, 0, 0, false}, "clean"},
        {{266, 3, true, nullptr, LIVE_SOURCE_UNKNOWN, 0, 0, false}, "disturbed"},
        {{266, 3, true, "fair: a disturbance now and then", LIVE_SOURCE_UNKNOWN, 0, 0, false},
         "fair: a disturbance now and then"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LiveSignalVerdict(c.signal), c.verdict);
}

// 40 locomotives and 12 accessory outputs on 24 rows: the list scrolls by
// row and by page and stops at its ends, sorts by last seen, and shows a
// page of its own for the accessories; what the decoder holds is a line of
// its own, never a row.
TEST(LiveScreen, TheListScrollsSortsAndHasPages) {
    ResetLayout(&Layout);
    for (int a = 1; a <= 40; a++)
        Apply(1000 + 10 * static_cast<uint32_t>(a), decoded::Speed(a, 3, MM_FORWARD), false);
    for (int n = 1; n <= 6; n++) {
        Apply(2000 + 10 * static_cast<uint32_t>(n), decoded::Accessory(n, true, true), false);
        Apply(2100 + 10 * static_cast<uint32_t>(n), decoded::Accessory(n, false, true), false);
    }
    static LiveRow rows[LIVE_MAX_ROWS];
    LiveSignal signal{};
    signal.signal = true;
    signal.decidingChars = 340;
    signal.decidingFromMs = 2170;
    LiveControls c{};
    const auto build = [&] {
        return BuildLiveScreen(Layout, signal, 3000, "title", 24, 80, &c, rows);
    };
    int n = build();
    ASSERT_EQ(n, 24);
    EXPECT_STREQ(rows[2].text,
                 "deciding  340 chars from 2.170 s: packets still to come settle them");
    // Held for seconds: a stream that repeats itself, and what settles it.
    signal.decidingFromMs = 100;
    build();
    EXPECT_STREQ(rows[2].text,
                 "deciding  340 chars from 0.100 s: it repeats itself: another packet settles it");
    // Noise of one packet repeated, and no command since: what settles it.
    signal.repeating = true;
    build();
    EXPECT_STREQ(rows[3].text,
                 "the same packet repeats: change a speed or a function to settle the alignment");
    signal.repeating = false;
    signal.decidingFromMs = 2170;
    build();
    EXPECT_EQ(std::string(rows[5].text).rfind("    1  MM2", 0), 0u) << rows[5].text;
    // 2 + 40 + 2 + 12 list rows, 20 on the screen: 36 below.
    EXPECT_EQ(std::string(rows[23].text).rfind("... 36 more below, 0 above (arrows, PgUp/PgDn)", 0),
              0u)
        << rows[23].text;
    LiveKey(&c, LIVE_KEY_DOWN, 24);
    n = build();
    EXPECT_EQ(std::string(rows[3].text).rfind(" LOCO", 0), 0u) << rows[3].text;
    LiveKey(&c, LIVE_KEY_PAGE_DOWN, 24);
    LiveKey(&c, LIVE_KEY_PAGE_DOWN, 24);
    LiveKey(&c, LIVE_KEY_PAGE_DOWN, 24);  // past the end: held at the last row
    n = build();
    EXPECT_EQ(c.scroll, 36);
    bool highlight;
    EXPECT_NE(RowText(rows, n, "        6        2/2  red", &highlight), "");
    EXPECT_EQ(std::string(rows[23].text).rfind("... 0 more below, 36 above", 0), 0u)
        << rows[23].text;
    LiveKey(&c, LIVE_KEY_UP, 24);
    LiveKey(&c, LIVE_KEY_HOME, 24);
    EXPECT_EQ(c.scroll, 0);
    // Sorted by last seen: 40, seen last, first.
    LiveKey(&c, LIVE_KEY_SORT, 24);
    build();
    EXPECT_EQ(std::string(rows[5].text).rfind("   40  MM2", 0), 0u) << rows[5].text;
    // The pages: locomotives alone, then accessories alone (all fit: no last row).
    LiveKey(&c, LIVE_KEY_PAGE, 24);
    build();
    EXPECT_EQ(RowText(rows, 24, "ACCESSORY", &highlight), "");
    LiveKey(&c, LIVE_KEY_PAGE, 24);
    n = build();
    EXPECT_EQ(n, 3 + 2 + 12);
    EXPECT_EQ(RowText(rows, n, " LOCO", &highlight), "");
    // Still by last seen: red 6, switched last, first.
    EXPECT_EQ(std::string(rows[5].text).rfind("        6        2/2  red", 0), 0u) << rows[5].text;
}

TEST(LiveSource, TheRecordersLockIsFoundInProcLocks) {
    const char* locks =
        "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10961153 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 4712 08:02:777 0 EOF\n"
        "3: POSIX  ADVISORY  READ 4713 08:02:1234 0 EOF\n";
    EXPECT_TRUE(LocksListFile(locks, 0xfe, 0, 10961153));
    EXPECT_TRUE(LocksListFile(locks, 8, 2, 1234));
    EXPECT_FALSE(LocksListFile(locks, 8, 2, 777));  // a waiter holds nothing
    EXPECT_FALSE(LocksListFile(locks, 8, 3, 1234));
    EXPECT_FALSE(LocksListFile("", 8, 2, 1234));
}

}  // namespace
