// The filters of pelitrax-dump: what the lists and times accept, and which
// commands pass which filters, as tables.
#include "tools/dump/views/dump_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/dump/decode/wall_time.h"
#include "tools/dump/tests/decoded_commands.h"

namespace {

TEST(DumpFilter, ParsesListsAndSecondsOrRefusesThem) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ms;  // ParseSeconds
    } seconds[] = {
        {"0", true, 0},     {"12", true, 12000},   {"12.5", true, 12500}, {"12.345", true, 12345},
        {"0.001", true, 1}, {"12.3456", false, 0}, {"-1", false, 0},      {"", false, 0},
        {"1.", false, 0},   {".5", false, 0},      {"1e3", false, 0},     {"4294968", false, 0},
        {"12 ", false, 0},
    };
    for (const Case& c : seconds) {
        uint32_t ms = 7;
        EXPECT_EQ(ParseSeconds(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }

    struct ListCase {
        const char* text;
        int low, high;
        bool ok;
    } lists[] = {
        {"34", 0, 255, true},   {"34,12,83", 0, 255, true}, {"0,255", 0, 255, true},
        {"256", 0, 255, false}, {"34,", 0, 255, false},     {",34", 0, 255, false},
        {"", 0, 255, false},    {"3x", 0, 255, false},      {"1020", 1, 1020, true},
        {"0", 1, 1020, false},  {"1021", 1, 1020, false},   {"-3", 0, 255, false},
    };
    for (const ListCase& c : lists) {
        bool set[1021] = {};
        EXPECT_EQ(ParseNumberList(c.text, c.low, c.high, set), c.ok) << c.text;
    }
    bool set[256] = {};
    ASSERT_TRUE(ParseNumberList("34,12,83", 0, 255, set));
    int marked = 0;
    for (bool b : set) marked += b;
    EXPECT_EQ(marked, 3);
    EXPECT_TRUE(set[34] && set[12] && set[83]);
}

// A time of day is placed at its first coming at or after the start: the
// same text gives other stamps in recordings that started at other times.
TEST(DumpFilter, TimesOfDayArePlacedAfterEachRecordingsStart) {
    struct ParseCase {
        const char* text;
        bool ok;
        uint32_t second;
    } parses[] = {
        {"14:03", true, 50580}, {"14:03:12", true, 50592}, {"9:05", true, 32700},
        {"00:00", true, 0},     {"23:59:59", true, 86399}, {"24:00", false, 0},
        {"14:60", false, 0},    {"14:03:60", false, 0},    {"14:3", false, 0},
        {"14:03:", false, 0},   {"14:03:12.5", false, 0},  {":03", false, 0},
    };
    for (const ParseCase& c : parses) {
        uint32_t second = 7;
        EXPECT_EQ(ParseTimeOfDay(c.text, &second), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(second, c.second) << c.text;
        }
    }
    const uint32_t start1430 = 952007400;  // 2000-03-02 14:30:00, as the header counts it
    struct WindowCase {
        const char* from;
        const char* to;
        uint32_t start;
        uint32_t fromMs, toMs;
    } windows[] = {
        {"14:30:12", "14:31", start1430, 12000, 60000},
        {"14:30", "12.5", start1430, 0, 12500},            // seconds and a time of day mixed
        {"23:59", "00:01", start1430 + 34140, 0, 120000},  // across midnight
        {"14:29", "14:31", start1430, 86340000, 60000},    // 14:29 has passed: the next day's
        {"14:30", "14:31", TRACE_TIME_INVALID, FILTER_NO_END, 0},  // no start: nothing passes
    };
    for (const WindowCase& c : windows) {
        DumpFilter filter;
        DefaultDumpFilter(&filter);
        ASSERT_TRUE(ParseWindowEnd(c.from, &filter.fromMs, &filter.fromDay)) << c.from;
        ASSERT_TRUE(ParseWindowEnd(c.to, &filter.toMs, &filter.toDay)) << c.to;
        ResolveTimesOfDay(&filter, c.start);
        EXPECT_EQ(filter.fromMs, c.fromMs) << c.from;
        EXPECT_EQ(filter.toMs, c.toMs) << c.to;
    }
    // --at: the window around the time of day.
    DumpFilter around;
    DefaultDumpFilter(&around);
    ASSERT_TRUE(ParseWindowEnd("14:30:15", &around.fromMs, &around.fromDay));
    around.toDay = around.fromDay;
    around.aroundMs = 10000;
    ResolveTimesOfDay(&around, start1430);
    EXPECT_EQ(around.fromMs, 5000u);
    EXPECT_EQ(around.toMs, 25000u);

    char text[STAMP_TEXT];
    const StampClock wall{true, start1430};
    FormatStamp(wall, 12345, STAMP_COLUMN, text);
    EXPECT_STREQ(text, "14:30:12.345");
    FormatStamp(wall, 86400000 + 5, STAMP_ISO, text);
    EXPECT_STREQ(text, "2000-03-03T14:30:00.005");
    FormatStamp(StampClock{}, 12345, STAMP_COLUMN, text);
    EXPECT_STREQ(text, "   12.345");
}

TEST(DumpFilter, WhichCommandsPass) {
    // Locomotive 34 and accessory decoder 34 (accessory numbers 133..136)
    // are told apart; idle and invalid records pass only without lists.
    const MmDecoded loco34 = decoded::Speed(34, 4, MM_FORWARD);
    const MmDecoded loco12 = decoded::Speed(12, 4, MM_FORWARD);
    const MmDecoded accessory133 = decoded::Accessory(133, true, true);
    const MmDecoded accessory5 = decoded::Accessory(5, false, true);
    MmDecoded idle{};
    idle.kind = MM_KIND_IDLE;
    MmDecoded invalid{};
    invalid.kind = MM_KIND_INVALID;
    ASSERT_EQ(accessory133.address, 34);

    struct Case {
        const char* name;
        const char* locos;        // nullptr: no --loco
        const char* accessories;  // nullptr: no --accessory
        const char* from;
        const char* to;
        uint32_t ms;
        const MmDecoded* command;
        bool passes;
    } cases[] = {
        {"no filter", nullptr, nullptr, nullptr, nullptr, 5000, &invalid, true},
        {"loco listed", "34", nullptr, nullptr, nullptr, 5000, &loco34, true},
        {"loco not listed", "34", nullptr, nullptr, nullptr, 5000, &loco12, false},
        {"decoder 34 is no loco 34", "34", nullptr, nullptr, nullptr, 5000, &accessory133, false},
        {"idle under --loco", "34", nullptr, nullptr, nullptr, 5000, &idle, false},
        {"invalid under --loco", "34", nullptr, nullptr, nullptr, 5000, &invalid, false},
        {"accessory listed", nullptr, "133", nullptr, nullptr, 5000, &accessory133, true},
        {"accessory not listed", nullptr, "133", nullptr, nullptr, 5000, &accessory5, false},
        {"loco under --accessory", nullptr, "133", nullptr, nullptr, 5000, &loco34, false},
        {"both lists: loco", "12", "5", nullptr, nullptr, 5000, &loco12, true},
        {"both lists: accessory", "12", "5", nullptr, nullptr, 5000, &accessory5, true},
        {"both lists: other loco", "12", "5", nullptr, nullptr, 5000, &loco34, false},
        {"from: at the start", nullptr, nullptr, "5", nullptr, 5000, &loco34, true},
        {"from: before", nullptr, nullptr, "5", nullptr, 4999, &loco34, false},
        {"to: at the end", nullptr, nullptr, nullptr, "5.5", 5500, &loco34, true},
        {"to: after", nullptr, nullptr, nullptr, "5.5", 5501, &loco34, false},
        {"window and list", "34", nullptr, "1", "2", 1500, &loco34, true},
        {"window and list: outside", "34", nullptr, "1", "2", 2500, &loco34, false},
    };
    for (const Case& c : cases) {
        DumpFilter filter;
        DefaultDumpFilter(&filter);
        if (c.locos) {
            ASSERT_TRUE(ParseNumberList(c.locos, 0, 255, filter.loco));
            filter.locoList = true;
        }
        if (c.accessories) {
            ASSERT_TRUE(ParseNumberList(c.accessories, 1, 1020, filter.accessory));
            filter.accessoryList = true;
        }
        if (c.from) {
            ASSERT_TRUE(ParseSeconds(c.from, &filter.fromMs));
        }
        if (c.to) {
            ASSERT_TRUE(ParseSeconds(c.to, &filter.toMs));
        }
        EXPECT_EQ(FilterCommand(filter, c.ms, *c.command), c.passes) << c.name;
    }
}

}  // namespace
