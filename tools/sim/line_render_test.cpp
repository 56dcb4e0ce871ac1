// The in-process pipeline: a scenario into the characters a UART delivers
// and the truth about every double packet, in both modes, clean and with
// faults, reproducibly.
#include "tools/sim/line_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SimScenario Scenario;  // 4096 steps: outside the stack

const char* const Layout =
    "loco 34 mm2 speed 7 forward f0 on\n"
    "loco 12 mm1 speed 3\n"
    "accessory 5 green on\n"
    "pause 100ms\n"
    "accessory 5 green off\n"
    "accessory 1020 red on\n"
    "loco 200 mm2 f2 on\n"
    "accessory decoder 0 output 3 on\n"
    "pause 300ms\n"
    "loco 12 change\n"
    "accessory 256 red off\n";

struct Rendered {
    std::vector<SimLineChar> chars;
    std::vector<SimTruth> truth;
};

Rendered Render(const SimLineOptions& options, long long durationUs) {
    SimScenarioInit(&Scenario);
    char error[256];
    EXPECT_TRUE(SimScenarioAddText(&Scenario, Layout, "layout", error, sizeof error)) << error;
    Rendered r;
    r.chars.resize(1 << 20);
    r.truth.resize(1 << 14);
    SimRenderOutput out = {r.chars.data(), r.chars.size(), 0, r.truth.data(), r.truth.size(), 0};
    EXPECT_TRUE(SimRenderScenario(&Scenario, 0, options, durationUs, -1, &out));
    r.chars.resize(out.charCount);
    r.truth.resize(out.truthCount);
    return r;
}

SimLineOptions Options(bool line, bool waveform) {
    SimLineOptions o = {};
    o.line = line;
    o.accessoryWaveform = waveform;
    o.seed = 1;
    return o;
}

// The copy's characters equal the clean ones under the packet's mask.
bool CopyIsClean(const Rendered& r, const SimTruth& t, int copy) {
    if (t.count[copy] != t.cleanCount) return false;
    for (int i = 0; i < t.count[copy]; i++) {
        const SimLineChar& c = r.chars[t.first[copy] + i];
        if (c.flags != 0 || (c.value & t.mask) != (t.clean[i] & t.mask)) return false;
    }
    return true;
}

TEST(SimRender, CleanLineDeliversEveryPacketAsItsCleanCharacters) {
    struct Case {
        const char* name;
        bool line, waveform;
    } cases[] = {
        {"characters", false, false},
        {"line, direct accessories", true, false},
        {"line, 104 us accessories", true, true},
    };
    for (const Case& c : cases) {
        const Rendered r = Render(Options(c.line, c.waveform), 2000000);
        ASSERT_GT(r.truth.size(), 100u) << c.name;
        int accessories = 0, touched = 0;
        long long lastEnd = -1;
        for (const SimTruth& t : r.truth) {
            accessories += t.kind == SIM_PACKET_ACCESSORY;
            EXPECT_GT(t.startUs, lastEnd) << c.name;
            lastEnd = t.endUs;
            if (t.touched) {
                // Only the 13 us pulses at their limit (see uart_model.h).
                touched++;
                EXPECT_TRUE(c.waveform && t.kind == SIM_PACKET_ACCESSORY) << c.name << t.text;
                continue;
            }
            for (int copy = 0; copy < 2; copy++) {
                EXPECT_TRUE(CopyIsClean(r, t, copy)) << c.name << ": " << t.text;
                EXPECT_GE(r.chars[t.first[copy]].timeUs, t.copyStartUs[copy]) << c.name;
            }
        }
        EXPECT_EQ(accessories, 15) << c.name;  // five commands, three times each
        EXPECT_LT(touched, accessories / 3) << c.name;
        // Characters in time order, each written at or after its arrival
        // on the line, the characters of a direct copy all at its start.
        for (size_t i = 1; i < r.chars.size(); i++)
            ASSERT_GE(r.chars[i].timeUs, r.chars[i - 1].timeUs) << c.name << " " << i;
        for (const SimLineChar& ch : r.chars)
            EXPECT_GE(ch.writeNs / 1000, c.line ? ch.timeUs : ch.timeUs - 18 * 209) << c.name;
    }
}

TEST(SimRender, FaultsMarkTheCopiesTheyTouch) {
    struct Case {
        const char* name;
        SimLineOptions options;
        unsigned fault;  // appears in some copies
    };
    SimLineOptions drop = Options(true, true), spikes = drop, dcc = drop, mfx = drop, insert = drop,
                   inverted = drop, glitch = Options(false, false);
    drop.dropRate = 0.01;
    spikes.spikesPerSecond = 50;
    dcc.dccRate = 0.3;
    mfx.mfxRate = 0.3;
    insert.insertRate = 0.01;
    inverted.inverted = true;
    glitch.glitchRate = 0.01;
    const Case cases[] = {
        {"drop", drop, SIM_FAULT_DROP},
        {"spikes", spikes, SIM_FAULT_SPIKE},
        {"dcc", dcc, SIM_FAULT_FOREIGN},
        {"mfx", mfx, SIM_FAULT_FOREIGN},
        {"insert", insert, SIM_FAULT_INSERT},
        {"inverted", inverted, SIM_FAULT_FRAMING},
        {"glitch, characters", glitch, SIM_FAULT_GLITCH},
    };
    for (const Case& c : cases) {
        const Rendered r = Render(c.options, 3000000);
        int marked = 0, untouched = 0;
        for (const SimTruth& t : r.truth) {
            marked += ((t.faults[0] | t.faults[1]) & c.fault) != 0;
            if (t.touched) continue;
            untouched++;
            for (int copy = 0; copy < 2; copy++)
                EXPECT_TRUE(CopyIsClean(r, t, copy)) << c.name << ": " << t.text;
        }
        EXPECT_GT(marked, 0) << c.name;
        if (c.fault == SIM_FAULT_FRAMING)
            EXPECT_EQ(untouched, 0) << c.name;  // nothing reads right wired the other way
        else
            EXPECT_GT(untouched, static_cast<int>(r.truth.size()) / 3) << c.name;
        // The same options give the same line.
        const Rendered again = Render(c.options, 3000000);
        ASSERT_EQ(again.chars.size(), r.chars.size()) << c.name;
        for (size_t i = 0; i < r.chars.size(); i++)
            ASSERT_EQ(again.chars[i].value, r.chars[i].value) << c.name << " " << i;
    }
}

TEST(SimRender, ForeignPacketsTakeTheirTimeFromTheLine) {
    // Every pair followed by a DCC packet: the pause after the pair grows
    // to hold it, so the line plays fewer double packets in the same time.
    SimLineOptions dcc = Options(true, true);
    dcc.dccRate = 1;
    const Rendered plain = Render(Options(true, true), 2000000);
    const Rendered foreign = Render(dcc, 2000000);
    EXPECT_LT(foreign.truth.size(), plain.truth.size() * 3 / 4);
    for (size_t i = 0; i + 1 < foreign.truth.size(); i++) {
        const SimTruth& t = foreign.truth[i];
        EXPECT_EQ(t.faults[1] & SIM_FAULT_FOREIGN, SIM_FAULT_FOREIGN);
        EXPECT_EQ(t.faults[0] & SIM_FAULT_FOREIGN, 0u);
        // A DCC packet is at least 16 x 116 + 3 x 9 x 116 + 116 us long.
        EXPECT_GT(foreign.truth[i + 1].startUs - t.endUs, 1000 + 5100 + 1700);
    }
}

TEST(SimRender, FaultNames) {
    char text[96];
    SimFaultNames(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    SimFaultNames(SIM_FAULT_SPIKE | SIM_FAULT_FRAMING | SIM_FAULT_COUNT, text, sizeof text);
    EXPECT_STREQ(text, "spike,framing,count");
    SimFaultNames(0xFF, text, 12);
    EXPECT_STREQ(text, "spike");  // what fits, whole words only
}

}  // namespace
