// The imitated central unit: which double packet comes next and when.
#include "tools/sim/central.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SimScenario Script;
SimCentral Unit;

void Start(const char* text, long long pairGapUs = 0) {
    SimScenarioInit(&Script);
    char error[256];
    ASSERT_TRUE(SimScenarioAddText(&Script, text, "t", error, sizeof error)) << error;
    SimCentralInit(&Unit, &Script, pairGapUs);
}

// The commands of the next `n` bursts; "end" once the play has stopped.
std::vector<std::string> Next(int n, std::vector<SimBurst>* bursts = nullptr) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; i++) {
        SimBurst burst;
        if (!SimCentralNext(&Unit, &burst)) {
            texts.push_back("end");
            break;
        }
        texts.push_back(burst.packet.text);
        if (bursts) bursts->push_back(burst);
    }
    return texts;
}

using Texts = std::vector<std::string>;

TEST(SimCentral, NewCommandsRepeatedThenEveryLocoRefreshedInTurn) {
    Start("loco 12 mm1 speed 3\nloco 34 speed 7 reverse f0 on\nloco 34 f1 on");
    const std::string mm1 = "loco 12 mm1 f0 off speed 3";
    const std::string speed = "loco 34 mm2 f0 on speed 7 reverse";
    const std::string f1 = "loco 34 mm2 f0 on speed 7 f1 on";
    EXPECT_EQ(Next(9), (Texts{mm1, mm1, mm1, speed, speed, speed, f1, f1, f1}));
    // Refresh: MM2 locomotives alternate their speed with F1..F4 in turn.
    EXPECT_EQ(Next(8),
              (Texts{mm1, speed, mm1, f1, mm1, speed, mm1, "loco 34 mm2 f0 on speed 7 f2 off"}));
}

TEST(SimCentral, IdleWhileNoLocoIsKnownAndStopAfterTheQueue) {
    Start("accessory 5 green on\nstop");
    EXPECT_EQ(Next(5), (Texts{"accessory 5 green on", "accessory 5 green on",
                              "accessory 5 green on", "end"}));

    Start("pause 20ms");
    EXPECT_EQ(Next(2), (Texts{"idle", "idle"}));
}

TEST(SimCentral, Mm1DirectionOnlyAsAChange) {
    Start("loco 12 mm1 speed 5\nloco 12 forward\nloco 12 reverse\nloco 12 reverse\nstop");
    const std::string speed = "loco 12 mm1 f0 off speed 5";
    const std::string change = "loco 12 mm1 f0 off change";
    // forward is already the direction; the first reverse is a change, the second is nothing.
    EXPECT_EQ(Next(7), (Texts{speed, speed, speed, change, change, change, "end"}));
}

TEST(SimCentral, PacketTimesAndPauses) {
    Start("loco 1 speed 1\npause 30ms\naccessory 1 red on");
    std::vector<SimBurst> bursts;
    Next(6, &bursts);
    ASSERT_EQ(bursts.size(), 6u);
    // A locomotive packet lasts 3.744 ms, 1.25 ms to the copy, 4.2 ms after the pair.
    EXPECT_EQ(bursts[0].startUs[0], 0);
    EXPECT_EQ(bursts[0].startUs[1], 4994);
    EXPECT_EQ(bursts[0].endUs, 12938);
    EXPECT_EQ(bursts[1].startUs[0], 12938);
    // The pause began at 0: three bursts end at 38814 > 30000, so the
    // accessory comes fourth, with its half-length bits and gaps.
    EXPECT_EQ(bursts[2].packet.kind, SIM_PACKET_LOCO);
    EXPECT_EQ(bursts[3].packet.kind, SIM_PACKET_ACCESSORY);
    EXPECT_EQ(bursts[3].packet.count, MM_ACCESSORY_CHARS);
    EXPECT_EQ(bursts[3].startUs[1] - bursts[3].startUs[0], 1872 + 625);
    EXPECT_EQ(bursts[3].endUs - bursts[3].startUs[0], 1872 + 625 + 1872 + 2100);

    Start("loco 1 speed 1\nsilence 100ms\nloco 2 speed 1", 20000);
    bursts.clear();
    Next(4, &bursts);
    EXPECT_EQ(bursts[1].startUs[0] - bursts[0].startUs[0], 4994 + 3744 + 20000);
    // The silence comes when the scenario reaches it: after loco 1's command went out.
    EXPECT_EQ(bursts[0].packet.text, std::string("loco 1 mm2 f0 off speed 1 forward"));
    EXPECT_EQ(bursts[3].packet.text, std::string("loco 2 mm2 f0 off speed 1 forward"));
    EXPECT_EQ(bursts[3].startUs[0] - bursts[2].endUs, 100000);
}

TEST(SimCentral, PacketCharactersAreTheEncodersOnes) {
    Start("loco 34 speed 4 reverse f0 on");
    std::vector<SimBurst> bursts;
    Next(1, &bursts);
    char text[MM_PACKET_TRITS + 1];
    MmTritsText(bursts[0].packet.trits, text);
    EXPECT_STREQ(text, "HOLHHHLHU");
    ASSERT_EQ(bursts[0].packet.count, MM_LOCO_CHARS);
    EXPECT_EQ(bursts[0].packet.chars[0], 0x00);  // H: two long pulses
    EXPECT_EQ(bursts[0].packet.chars[3], 0x3F);  // O: long, then short
}

}  // namespace

// A given central's refresh of one MM2 locomotive: its speed and F1..F4 in
// turn, each as two double packets, with that central's gaps.
TEST(SimCentral, AGivenCentralsGapsAndRepeatedRefresh) {
    Start("loco 3 mm2 speed 5 forward f0 on");
    SimCentralSetTiming(&Unit, SimCentralTiming{1525, 4024, 6025, 2});
    std::vector<SimBurst> bursts;
    const std::string speed = "loco 3 mm2 f0 on speed 5 forward";
    const Texts texts = Next(11, &bursts);
    EXPECT_EQ(texts, (Texts{speed, speed, speed,  // the new command, three times
                            speed, speed, "loco 3 mm2 f0 on speed 5 f1 off",
                            "loco 3 mm2 f0 on speed 5 f1 off", speed, speed,
                            "loco 3 mm2 f0 on speed 5 f2 off", "loco 3 mm2 f0 on speed 5 f2 off"}));
    for (size_t i = 0; i + 1 < bursts.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bursts[i].startUs[1] - bursts[i].startUs[0], MM_LOCO_PACKET_US + 1525);
        const long long gap = bursts[i + 1].startUs[0] - bursts[i].startUs[1] - MM_LOCO_PACKET_US;
        // The group ends after the third copy of the new command, then
        // after every second refresh.
        const bool groupEnds = i == 2 || (i > 2 && (i - 3) % 2 == 1);
        EXPECT_EQ(gap, groupEnds ? 6025 : 4024);
    }
}
