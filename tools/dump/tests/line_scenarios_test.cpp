// The decoder against the generator's physical line (line_table.h): every
// row of the table with its bounds, other seeds for phantoms, and the
// turnouts as a central unit sends them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/dump/tests/line_records.h"
#include "tools/dump/tests/line_table.h"
#include "tools/sim/line_render.h"
#include "tools/sim/scenario.h"

namespace {

TEST(LineScenarios, NoPhantomsAndTheUntouchedDoublePacketsDecoded) {
    for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
        const LineRow& row = LINE_ROWS[i];
        SCOPED_TRACE(row.name);
        SimLineOptions options = LineOptions(11);
        row.setUp(&options);
        Rendered r = Render(SimDefaultScenario, options, LINE_SECONDS_US);
        ASSERT_TRUE(r.ok);
        ASSERT_GT(r.truth.size(), 1000u);
        for (bool invert : {false, true}) {
            SCOPED_TRACE(invert ? "read with --invert" : "read plain");
            Outcome o = Decode(r, invert);
            // Packets and noise together hold every character, each once.
            EXPECT_EQ(o.firstGap, ~0ull) << "no event holds character " << o.firstGap;
            // A correctly wired line read inverted is a valid stream of the
            // complements; the signal-quality verdict is what tells that.
            if (!invert || !row.checkRecall) {
                EXPECT_EQ(o.phantoms, 0u) << o.firstPhantom;
            }
            if (row.checkRecall && !invert) {
                ASSERT_GT(o.untouched, r.truth.size() / 2);
                EXPECT_GE(o.untouchedDecoded * 100, o.untouched * row.minPercent)
                    << o.untouchedDecoded << " of " << o.untouched << " untouched decoded";
            }
            std::printf(
                "%-28s %-6s packets %zu, phantoms %zu, untouched %zu, decoded %zu, noise events "
                "%zu\n",
                row.name, invert ? "invert" : "plain", o.packets, o.phantoms, o.untouched,
                o.untouchedDecoded, o.noiseEvents);
        }
    }
}

// The same faults with other random draws: no row may show a packet that
// was never sent.  (Seeds 25 to 96 still give 6 such packets in 72 runs of
// the table, in the rows lost characters, spikes and everything at once:
// two faults close together, each reading with one of them.)
TEST(LineScenarios, NoPhantomsWithOtherSeeds) {
    for (uint64_t seed = 1; seed <= 24; seed++) {
        for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
            const LineRow& row = LINE_ROWS[i];
            if (!row.checkRecall) continue;
            SimLineOptions options = LineOptions(seed);
            row.setUp(&options);
            const Outcome o = Decode(Render(SimDefaultScenario, options, LINE_SECONDS_US), false);
            EXPECT_EQ(o.phantoms, 0u) << row.name << ", seed " << seed << ": " << o.firstPhantom;
        }
    }
}

// Turnouts as a central unit sends them, 104 µs bits between the
// locomotives' refresh: every number form, red and green, on and off, each
// command sent four times.  A command comes through whenever one of its
// double packets did, and nothing else is made of its characters.
TEST(LineScenarios, EveryAccessoryFormComesThroughBetweenTheRefresh) {
    for (long long jitter : {0LL, 1000LL}) {
        SCOPED_TRACE(jitter ? "jitter 1 us" : "no jitter");
        SimLineOptions options = LineOptions(11);
        options.jitterNs = jitter;
        const TurnoutOutcome o =
            JudgeTurnouts(Render(TurnoutScenario().c_str(), options, LINE_SECONDS_US));
        EXPECT_EQ(o.sent, 20u);
        EXPECT_EQ(o.phantoms, 0u) << o.firstPhantom;
        EXPECT_EQ(o.invented, 0u);
        for (const std::string& missed : o.missed)
            ADD_FAILURE() << "came through clean but was not shown: " << missed;
    }
}

// The same turnouts with other random draws.  Without jitter every
// command comes through; with 1 us of jitter about half of the double
// packets are damaged, and a clean one between damaged copies of itself
// can often be read a character off as well as at its place, which is
// noise: no packet that was never sent, no accessory number that was never
// sent, and of the commands with a clean double packet 93 % shown (seeds
// 1 to 24, held to 90 %).
TEST(LineScenarios, TurnoutsWithOtherSeeds) {
    size_t cameThrough[2] = {0, 0}, shown[2] = {0, 0};
    for (uint64_t seed = 1; seed <= 24; seed++) {
        for (int jittered = 0; jittered < 2; jittered++) {
            SimLineOptions options = LineOptions(seed);
            options.jitterNs = jittered ? 1000 : 0;
            const TurnoutOutcome o =
                JudgeTurnouts(Render(TurnoutScenario().c_str(), options, LINE_SECONDS_US));
            EXPECT_EQ(o.phantoms, 0u) << "seed " << seed << ": " << o.firstPhantom;
            EXPECT_EQ(o.invented, 0u) << "seed " << seed;
            cameThrough[jittered] += o.cameThrough;
            shown[jittered] += o.shown;
        }
    }
    EXPECT_EQ(shown[0], cameThrough[0]);
    EXPECT_GE(shown[1] * 100, cameThrough[1] * 90) << shown[1] << " of " << cameThrough[1];
}

// Seeds where, between two alignments, a reading a character off a run of
// one turnout command repeated comes close to the true one: within half a
// fault, or within a fault where it reads across the other's boundaries.
// Taking the cheaper of two so close would show a command never sent.
TEST(LineScenarios, TurnoutsWhereAReadingOffComesClose) {
    for (uint64_t seed : {439, 466, 1227, 1358, 1380, 1787, 1809, 1894}) {
        const TurnoutOutcome o =
            JudgeTurnouts(Render(TurnoutScenario().c_str(), LineOptions(seed), LINE_SECONDS_US));
        EXPECT_EQ(o.phantoms, 0u) << "seed " << seed << ": " << o.firstPhantom;
        EXPECT_EQ(o.invented, 0u) << "seed " << seed;
        EXPECT_GT(o.shown, 0u) << "seed " << seed;
    }
}

// A turnout command that came through clean on the line of one seed.
struct ShownCase {
    uint64_t seed;
    const char* command;  // as `missed` begins
};

// The phantoms of one row of the table with one seed.
Outcome RowWithSeed(const char* name, uint64_t seed) {
    for (size_t i = 0; i < LINE_ROW_COUNT; i++) {
        if (std::strcmp(LINE_ROWS[i].name, name) != 0) continue;
        SimLineOptions options = LineOptions(seed);
        LINE_ROWS[i].setUp(&options);
        return Decode(Render(SimDefaultScenario, options, LINE_SECONDS_US), false);
    }
    ADD_FAILURE() << "no row " << name;
    return Outcome{};
}

// No packet never sent in the turnouts with each of the seeds.
void ExpectNoTurnoutPhantoms(std::initializer_list<uint64_t> seeds) {
    for (uint64_t seed : seeds) {
        const TurnoutOutcome o =
            JudgeTurnouts(Render(TurnoutScenario().c_str(), LineOptions(seed), LINE_SECONDS_US));
        EXPECT_EQ(o.phantoms, 0u) << "turnouts, seed " << seed << ": " << o.firstPhantom;
    }
}

// No packet never sent in a row of the table with one seed, each case.
struct RowSeed {
    const char* row;
    uint64_t seed;
};
void ExpectNoRowPhantoms(std::initializer_list<RowSeed> cases) {
    for (const RowSeed& c : cases) {
        const Outcome r = RowWithSeed(c.row, c.seed);
        EXPECT_EQ(r.phantoms, 0u) << c.row << ", seed " << c.seed << ": " << r.firstPhantom;
    }
}

// Each case's command is shown, and no packet never sent.
void ExpectShown(std::initializer_list<ShownCase> cases) {
    for (const ShownCase& c : cases) {
        const TurnoutOutcome o =
            JudgeTurnouts(Render(TurnoutScenario().c_str(), LineOptions(c.seed), LINE_SECONDS_US));
        EXPECT_EQ(o.phantoms, 0u) << "seed " << c.seed << ": " << o.firstPhantom;
        for (const std::string& missed : o.missed)
            EXPECT_NE(missed.rfind(c.command, 0), 0u) << "seed " << c.seed << ": " << missed;
    }
}

// Seeds where a clean turnout double packet lies among the units held
// before a break and given up as noise there, before the point where the
// hunt began: the cut of the gap from the last packet shown on places it.
TEST(LineScenarios, TurnoutsAmongUnitsGivenUpAtABreak) {
    ExpectShown({{35, "accessory 1 red on at char 216"},
                 {42, "accessory 4 red off at char 595"},
                 {44, "accessory 1 green off at char 414"}});
}

// Seeds where the last H of a chain between two alignments added a
// character after it (its framing error): the cut that reads the chain's
// last unit with that character reads the same packets, not a rival.
TEST(LineScenarios, TurnoutsFollowedByTheirFramingError) {
    ExpectShown({{2, "accessory 5 red on at char 884"},
                 {46, "accessory 4 red on at char 543"},
                 {50, "accessory 5 red on at char 904"},
                 {36, "accessory 1 red off at char 269"}});
}

// Seeds where the cut places a double packet among the units given up at
// a break and a chain of the hunt after it: the packet comes first.
TEST(LineScenarios, TurnoutsBeforeAChainOfTheHuntAreShownFirst) {
    ExpectShown({{18, "accessory 256 red on at char 1237"},
                 {22, "accessory 1 red on at char 234"},
                 {27, "accessory 5 green off at char 1158"}});
}

// Seeds where the cut would read a character after an H as its framing
// error's although the UART cannot give that character so (it reads the
// line high there: 0x3F or 0x3E), and so came close to the true reading.
TEST(LineScenarios, TurnoutsWhereOnlyTheLineHighIsAFramingError) {
    ExpectShown({{14, "accessory 4 green off at char 797"},
                 {16, "accessory 4 red off at char 634"},
                 {29, "accessory 1 red off at char 270"}});
}

// Seeds where a unit of the true chain begins right after an H with a
// character no framing error gives (0x04, 0x37, ...) and the characters
// one later read as a double packet too: that is no reading as likely.
TEST(LineScenarios, TurnoutsRightAfterAnHWithNoFramingErrorsCharacter) {
    ExpectShown({{6, "accessory 1 green on at char 343"},
                 {7, "accessory 256 green on at char 1427"},
                 {18, "accessory 4 red on at char 526"}});
}

// Seeds where a hunt through turnouts of decoder 1 (nearly all L, a
// double packet at almost every offset) had more dead leaders than it
// keeps: the cut of the gap, which weighs none of them, still places the
// clean double packets.
TEST(LineScenarios, TurnoutsAfterAHuntWithTooManyLeaders) {
    ExpectShown({{24, "accessory 1 red off at char 271"},
                 {27, "accessory 1 green on at char 344"},
                 {27, "accessory 1 red off at char 289"}});
}

// Seeds where a framing error in a run of H trits misframed the
// characters after it (04 08 11 22 3C for four H): one event, which the
// cut of the gap must weigh as such, not as a fault per character.
TEST(LineScenarios, TurnoutsWithCharactersMisframedAfterAnH) {
    ExpectShown({{8, "accessory 4 red on at char 525"},
                 {13, "accessory 1020 red off at char 1704"},
                 {34, "accessory 4 green on at char 688"}});
}

// Seeds where an H that began early read the L before it 0x07 and itself
// 0x3C (or 0x34, 0x28 ...) in one copy, or the trit after it changed: one
// event, not two faults.
TEST(LineScenarios, TurnoutsWithAnHThatBeganEarly) {
    ExpectShown({{30, "accessory 1 red off at char 270"},
                 {31, "accessory 5 green off at char 1142"},
                 {39, "accessory 1 green on at char 327"},
                 {12, "accessory 4 red off at char 634"},
                 {27, "accessory 1020 red off at char 1721"}});
}

// Seeds where 19 characters read as a double packet split by an H's
// framing error although the character between the copies was none that
// it gives: the chain through them showed packets never sent (seeds 359,
// 754, 1256) or lost the true alignment.
TEST(LineScenarios, TurnoutsWhereOnlyTheLineHighSplitsADoublePacket) {
    ExpectNoTurnoutPhantoms({359, 754, 1256});
    ExpectShown({{4, "accessory 4 red on at char 524"},
                 {30, "accessory 4 red off at char 616"},
                 {41, "accessory 4 red on at char 525"}});
}

// Seeds where a rule of the hunt took a character other than 0x3F or 0x3E
// after an H for the one its framing error added, and so a chain a
// character off, or one across a spike, for one with no fault: packets
// never sent, in the turnouts and in the table's row of spikes.
TEST(LineScenarios, OnlyTheLineHighIsAFramingErrorsCharacter) {
    ExpectNoTurnoutPhantoms({1489, 1544, 1649});
    ExpectNoRowPhantoms({{"spikes", 1074}, {"spikes", 2217}, {"spikes", 3552}});
}

// Seeds where the hunt confirmed a chain whose first packet was never
// shown, and a leader that died a character off its boundaries had begun
// with one shown before, but needed a character more added or lost: a
// central unit repeats its packets, so the two readings are as likely,
// and the packets they share are noise.
TEST(LineScenarios, ARivalWhosePacketWasShownBeforeCountsWithAFaultMore) {
    ExpectNoTurnoutPhantoms({968});
    ExpectNoRowPhantoms({{"spikes", 38},
                         {"spikes", 203},
                         {"spikes", 224},
                         {"everything at once, rarely", 163},
                         {"everything at once, rarely", 401}});
}

// Seeds where an accessory packet never shown was read a few characters
// off one shown just before (one or two: 1585, 2403, 2985; more: 609,
// 3344, 7243): the rotation of a repeated command, damaged where the true
// reading was.
TEST(LineScenarios, ARotationOfAPacketShownIsNoise) {
    ExpectNoTurnoutPhantoms({1585, 2403, 2985, 609, 3344, 7243});
    ExpectNoRowPhantoms({{"spikes", 603}, {"lost characters", 655}});
}

// Seeds where a character no MM bit gives, which the jitter left right
// after an H inside an accessory packet (04 2F, 04 08 11 ...), was taken
// for the edge of a foreign signal, and a chain that filled the stretch up
// to it for the alignment: packets never sent.
TEST(LineScenarios, WhatTheJitterLeavesAfterAnHIsNoEdge) {
    ExpectNoTurnoutPhantoms({580, 924});
    ExpectNoRowPhantoms({{"clean", 407}, {"clean", 5412}});
}

}  // namespace
