// The layout's state and the change lines of --changes: a sequence of
// commands as a central unit sends them, with the line each one must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/dump/decode/layout_changes.h"
#include "tools/dump/decode/layout_state.h"
#include "tools/dump/tests/decoded_commands.h"
#include "tools/dump/tests/text_check.h"

namespace {

using decoded::Accessory;
using decoded::Function;
using decoded::Speed;
using decoded::Turn;

struct Step {
    uint32_t ms;
    MmDecoded command;
    const char* text;  // the --changes line, "" for none
};

LayoutState Layout;

std::string Format(const LayoutChange& change, uint32_t ms, ChangeFormat format) {
    char text[CHANGE_TEXT_MAX];
    const size_t n = FormatChange(change, ms, format, "2000-03-02T14:30:00", StampClock{}, text);
    return std::string(text, n);
}

TEST(LayoutChanges, EachCommandGivesExactlyWhatItChanged) {
    const Step steps[] = {
        {1000, Speed(34, 4, MM_REVERSE), "    1.000  loco 34  new  MM2  step 4  reverse  F0 on\n"},
        {1004, Speed(34, 4, MM_REVERSE), ""},  // the central unit's refresh
        {2000, Speed(34, 7, MM_REVERSE), "    2.000  loco 34  step 4 -> 7\n"},
        // Heard of for the first time: state learned (a refresh reaching F1), no change.
        {2100, Function(34, 7, 1, true), ""},
        {2200, Function(34, 7, 1, false), "    2.200  loco 34  F1 on -> off\n"},
        {2300, Function(34, 7, 2, false), ""},
        {3000, Speed(34, 7, MM_FORWARD, false),
         "    3.000  loco 34  direction reverse -> forward  F0 on -> off\n"},
        {3100, Speed(34, 0, MM_FORWARD, false), "    3.100  loco 34  step 7 -> 0\n"},
        {4000, Speed(12, 3, MM_FORWARD, false, MM_FORMAT_MM1),
         "    4.000  loco 12  new  MM1  step 3  F0 off\n"},
        // An MM1 change, repeated three times: the decoder turns once.
        {4100, Turn(12), "    4.100  loco 12  direction change\n"},
        {4104, Turn(12), ""},
        {4108, Turn(12), ""},
        {4200, Speed(12, 3, MM_FORWARD, false, MM_FORMAT_MM1), ""},
        {4300, Turn(12), "    4.300  loco 12  direction change\n"},
        {5000, Speed(12, 3, MM_REVERSE, false), "    5.000  loco 12  format MM1 -> MM2  reverse\n"},
        {6000, Accessory(7, true, true),
         "    6.000  accessory 7  decoder 2 output 5  green  new  on\n"},
        {6004, Accessory(7, true, true), ""},
        {6200, Accessory(7, true, false),
         "    6.200  accessory 7  decoder 2 output 5  green  on -> off\n"},
        {6300, Accessory(7, false, true),
         "    6.300  accessory 7  decoder 2 output 4  red  new  on\n"},
    };
    ResetLayout(&Layout);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        LayoutChange change;
        ApplyLayoutCommand(&Layout, step.ms, step.command, &change);
        EXPECT_EQ(Format(change, step.ms, CHANGE_TEXT), step.text);

        // The same change in the other forms: one JSON object, or CSV rows
        // of the header's ten columns, one per changed field.
        const std::string json = Format(change, step.ms, CHANGE_JSON);
        const std::string csv = Format(change, step.ms, CHANGE_CSV);
        if (step.text[0] == '\0') {
            EXPECT_EQ(json, "");
            EXPECT_EQ(csv, "");
            continue;
        }
        ASSERT_FALSE(json.empty());
        EXPECT_EQ(json.back(), '\n');
        EXPECT_TRUE(text_check::IsJson(json)) << json;
        size_t rows = 0;
        for (size_t start = 0, end; (end = csv.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string row = csv.substr(start, end - start);
            EXPECT_EQ(std::count(row.begin(), row.end(), ','), 9) << row;
            EXPECT_NE(row.find(",2000-03-02T14:30:00"), std::string::npos) << row;
            rows++;
        }
        EXPECT_GE(rows, 1u) << csv;
    }
    // What the state holds at the end.
    const LocoState& l34 = Layout.loco[34];
    EXPECT_EQ(l34.speed, 0);
    EXPECT_EQ(l34.direction, MM_DIR_FORWARD);
    EXPECT_EQ(l34.f0, 0);
    EXPECT_EQ(l34.functionsKnown, 0x3);
    EXPECT_EQ(l34.functionState, 0x0);
    EXPECT_EQ(l34.commands, 8u);
    EXPECT_EQ(l34.lastSeen, 3100u);
    EXPECT_FALSE(Layout.loco[35].seen);
    EXPECT_EQ(Layout.output[AccessoryOutputSlot(2, 5)].accessory, 7);
}

TEST(LayoutChanges, JsonCarriesOldAndNewValues) {
    ResetLayout(&Layout);
    LayoutChange change;
    ApplyLayoutCommand(&Layout, 1000, Speed(34, 4, MM_REVERSE), &change);
    ApplyLayoutCommand(&Layout, 2000, Speed(34, 7, MM_FORWARD), &change);
    EXPECT_EQ(Format(change, 2000, CHANGE_JSON),
              "{\"t\":2000,\"kind\":\"loco\",\"address\":34,\"first\":false,\"state\":{\"format\":"
              "\"MM2\",\"speed\":7,\"direction\":\"forward\",\"f0\":true,\"f1\":null,\"f2\":null,"
              "\"f3\":null,\"f4\":null},\"changes\":{\"speed\":[4,7],\"direction\":[\"reverse\","
              "\"forward\"]}}\n");
    EXPECT_EQ(Format(change, 2000, CHANGE_CSV),
              "2000,loco,34,,,,speed,4,7,2000-03-02T14:30:00\n"
              "2000,loco,34,,,,direction,reverse,forward,2000-03-02T14:30:00\n");
}

// Noise between two sightings of a decoder: it was unseen from the one to
// the other, whatever else the command changed; a decoder whose refresh
// came between noise events is not.
TEST(LayoutState, NoiseBetweenSightingsIsABlindSpan) {
    ResetLayout(&Layout);
    LayoutChange change;
    ApplyLayoutCommand(&Layout, 1000, Speed(78, 0, MM_FORWARD), &change);
    ApplyLayoutCommand(&Layout, 1100, Accessory(5, true, true), &change);
    ApplyLayoutNoise(&Layout, 6050, 6080);  // a command at 6.06 may be inside
    ApplyLayoutCommand(&Layout, 6100, Speed(34, 2, MM_FORWARD), &change);
    EXPECT_EQ(change.bits & LAYOUT_UNSEEN, 0u);  // new: nothing before it to miss
    ApplyLayoutNoise(&Layout, 7000, 7300);
    ApplyLayoutCommand(&Layout, 8390, Speed(78, 4, MM_FORWARD), &change);
    EXPECT_EQ(change.bits, unsigned{LAYOUT_UNSEEN | LAYOUT_SPEED});
    EXPECT_EQ(change.unseen.from, 1000u);
    EXPECT_EQ(change.unseen.to, 8390u);
    EXPECT_EQ(Format(change, 8390, CHANGE_TEXT),
              "    8.390  loco 78  unseen from 1.000 to 8.390 s (noise)\n"
              "    8.390  loco 78  step 0 -> 4\n");
    const std::string json = Format(change, 8390, CHANGE_JSON);
    EXPECT_EQ(json.substr(0, json.find('\n') + 1),
              "{\"t\":8390,\"kind\":\"unseen\",\"of\":\"loco\",\"address\":78,\"from\":1000,"
              "\"to\":8390}\n");
    EXPECT_EQ(Format(change, 8390, CHANGE_CSV).substr(0, 53),
              "8390,loco,78,,,,unseen,1000,8390,2000-03-02T14:30:00\n");
    // Seen again with no noise since: no span.
    ApplyLayoutCommand(&Layout, 8490, Speed(78, 4, MM_FORWARD), &change);
    EXPECT_EQ(change.bits, 0u);
    // The turnout, last switched before both noise events, is still blind at the end.
    const OutputState& turnout = Layout.output[AccessoryOutputSlot(2, 1)];
    BlindSpan open;
    ASSERT_TRUE(UnseenSince(Layout, turnout.blind, turnout.lastSeen, 9000, &open));
    EXPECT_EQ(open.from, 1100u);
    EXPECT_EQ(open.to, 9000u);
    EXPECT_FALSE(UnseenSince(Layout, Layout.loco[78].blind, 8490, 9000, &open));
    // What the slot keeps: spans, the last and the longest; and the longest
    // time without a refresh, blind or not.
    // Noise, but seen again on time (its last gap 100 ms, this one 140):
    // no refresh of it was lost.  Then one late (400 ms): a span.
    ApplyLayoutNoise(&Layout, 8500, 8510);
    ApplyLayoutCommand(&Layout, 8630, Speed(78, 4, MM_FORWARD), &change);
    EXPECT_EQ(change.bits & LAYOUT_UNSEEN, 0u);
    ApplyLayoutCommand(&Layout, 8730, Speed(78, 4, MM_FORWARD), &change);
    ApplyLayoutNoise(&Layout, 8800, 8810);
    ApplyLayoutCommand(&Layout, 9130, Speed(78, 4, MM_FORWARD), &change);
    EXPECT_EQ(change.bits, unsigned{LAYOUT_UNSEEN});
    const LocoState& l78 = Layout.loco[78];
    EXPECT_EQ(l78.blind.spans, 2u);
    EXPECT_EQ(l78.blind.last.from, 8730u);
    EXPECT_EQ(l78.blind.longest.from, 1000u);
    EXPECT_EQ(l78.longestGap.from, 1000u);
    EXPECT_EQ(l78.longestGap.to, 8390u);
}

TEST(LayoutState, OtherKindsLeaveItAlone) {
    ResetLayout(&Layout);
    MmDecoded idle{};
    idle.kind = MM_KIND_IDLE;
    LayoutChange change;
    ApplyLayoutCommand(&Layout, 10, idle, &change);
    EXPECT_EQ(change.slot, -1);
    EXPECT_EQ(change.bits, 0u);
    EXPECT_FALSE(Layout.loco[0].seen);
    EXPECT_EQ(Format(change, 10, CHANGE_TEXT), "");
}

TEST(LayoutState, CommandsPerSecondCountTheLastWholeSecond) {
    ResetLayout(&Layout);
    LayoutChange change;
    for (int i = 0; i < 8; i++)
        ApplyLayoutCommand(&Layout, 1000 + 100 * i, Speed(1, 2, MM_FORWARD), &change);
    for (int i = 0; i < 3; i++)
        ApplyLayoutCommand(&Layout, 2000 + 300 * i, Speed(1, 2, MM_FORWARD), &change);
    const LocoState& loco = Layout.loco[1];
    EXPECT_EQ(LocoCommandRate(loco, 2500), 8u);  // second 1 is the last whole one
    EXPECT_EQ(LocoCommandRate(loco, 3200), 3u);  // then second 2
    EXPECT_EQ(LocoCommandRate(loco, 4100), 0u);  // nothing in second 3
}

}  // namespace
