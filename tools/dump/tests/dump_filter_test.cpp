// The filters of pelitrax-dump: what the lists and times accept, and which
// commands pass which filters, as tables.
#include "tools/dump/views/dump_filter.h"

#include <gtest/gtest.h>

#include <string>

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
