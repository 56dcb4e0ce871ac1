// The judge itself (line_judge.h), on small hand-made lines: three
// locomotive double packets and what a decoder showed of them.
#include "tools/dump/tests/line_judge.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "tools/dump/tests/line_family.h"
#include "tools/dump/tests/line_totals.h"

namespace {

// Three double packets of locomotives 1, 2 and 3, each 36 characters.
struct Line {
    std::vector<SimLineChar> chars;
    std::vector<SimTruth> truth;
};

// Double packets of `addresses` in turn, each 36 characters.
Line LocosInTurn(const std::vector<int>& addresses) {
    Line line;
    for (int address : addresses) {
        SimTruth t{};
        MmTrit trits[MM_PACKET_TRITS];
        MmEncodeLoco({address, MM_FORMAT_MM2, true, MM_LOCO_SPEED, 5, MM_FORWARD, 0, false}, trits);
        t.kind = SIM_PACKET_LOCO;
        t.cleanCount = static_cast<int>(MmLocoChars(trits, t.clean));
        t.mask = 0x3F;
        for (int copy = 0; copy < 2; copy++) {
            t.first[copy] = static_cast<int>(line.chars.size());
            t.count[copy] = t.cleanCount;
            for (int i = 0; i < t.cleanCount; i++)
                line.chars.push_back(
                    {static_cast<long long>(line.chars.size()) * 300, 0, t.clean[i], 0});
        }
        line.truth.push_back(t);
    }
    return line;
}

Line ThreeLocos() {
    return LocosInTurn({1, 2, 3});
}

// A packet shown: the 36 characters of the line's `n`th double packet
// (from 1; in ThreeLocos, locomotive n's) at `index`.
AlignedPacket Shown(const Line& line, int n, uint64_t index) {
    AlignedPacket p{index, 0, {}, {}};
    const SimTruth& t = line.truth[n - 1];
    p.chars.assign(t.clean, t.clean + t.cleanCount);
    p.chars.insert(p.chars.end(), t.clean, t.clean + t.cleanCount);
    MmDecodeRecord(t.clean, MM_RECORD_CHARS, false, &p.decoded);
    return p;
}

Judgement JudgeOf(const Line& line, const std::vector<AlignedPacket>& shown, size_t phase = 0) {
    AlignedTrace aligned;
    aligned.packets = shown;
    return JudgeShown(SentPackets(line.chars, line.truth, phase), aligned);
}

// By command and place: a command sent elsewhere is a phantom; one shown
// a character off where its span is, is not.
TEST(LineJudge, APacketIsRightOnlyOverTheSpanOfItsCommand) {
    const Line line = ThreeLocos();
    struct Case {
        const char* name;
        std::vector<AlignedPacket> shown;
        size_t phantoms, cleanShown;
    } cases[] = {
        {"every one at its place",
         {Shown(line, 1, 0), Shown(line, 2, 36), Shown(line, 3, 72)},
         0,
         3},
        {"loco 2 shown where loco 1 was sent", {Shown(line, 2, 0), Shown(line, 3, 72)}, 1, 1},
        {"loco 1 shown where loco 3 was sent", {Shown(line, 1, 72)}, 1, 0},
        {"loco 2 a character early", {Shown(line, 2, 35)}, 0, 1},
        {"loco 2 half its length early", {Shown(line, 2, 18)}, 0, 1},
        {"loco 2 more than half its length early", {Shown(line, 2, 17)}, 1, 0},
        {"loco 3 beyond the last span", {Shown(line, 3, 108)}, 1, 0},
    };
    for (const Case& c : cases) {
        const Judgement j = JudgeOf(line, c.shown);
        EXPECT_EQ(j.shown, c.shown.size()) << c.name;
        EXPECT_EQ(j.phantoms, c.phantoms) << c.name;
        EXPECT_EQ(j.clean, 3u) << c.name;
        EXPECT_EQ(j.cleanShown, c.cleanShown) << c.name;
    }
}

// From the first change of command on: what was shown before it, right
// or wrong, is left out; where the command never changes, nothing is
// judged.
TEST(LineJudge, FromTheFirstChangeOfCommandOn) {
    const Line line = LocosInTurn({1, 1, 2, 2});
    AlignedTrace aligned;
    const auto judge = [&](std::vector<AlignedPacket> shown) {
        aligned.packets = shown;
        return JudgeFromFirstChange(SentPackets(line.chars, line.truth, 0), aligned);
    };
    struct Case {
        const char* name;
        std::vector<AlignedPacket> shown;
        size_t shownAfter, phantoms, cleanShown;
    } cases[] = {
        {"all four at their places",
         {Shown(line, 1, 0), Shown(line, 2, 36), Shown(line, 3, 72), Shown(line, 4, 108)},
         2,
         0,
         2},
        {"only the two before the change", {Shown(line, 1, 0), Shown(line, 2, 36)}, 0, 0, 0},
        {"loco 2 where loco 1 was sent, before it",
         {Shown(line, 3, 0), Shown(line, 4, 108)},
         1,
         0,
         1},
        {"loco 1 where loco 2 was sent, after it", {Shown(line, 1, 108)}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const Judgement j = judge(c.shown);
        EXPECT_EQ(j.shown, c.shownAfter) << c.name;
        EXPECT_EQ(j.phantoms, c.phantoms) << c.name;
        EXPECT_EQ(j.clean, 2u) << c.name;
        EXPECT_EQ(j.cleanShown, c.cleanShown) << c.name;
    }
    const Line same = LocosInTurn({1, 1, 1});
    aligned.packets = {Shown(same, 1, 0), Shown(same, 3, 72)};
    const Judgement none = JudgeFromFirstChange(SentPackets(same.chars, same.truth, 0), aligned);
    EXPECT_EQ(none.clean, 0u);
    EXPECT_EQ(none.shown, 0u);
}

// The run's alphabet: a line that reads every 0x3F as 0x3E is clean; one
// 0x3E among 0x3F is not; bits that read alike leave nothing clean; an
// injected fault makes a double packet untouched no more.
TEST(LineJudge, RecallCountsWhatCameThroughInTheRunsOwnAlphabet) {
    struct Case {
        const char* name;
        void (*change)(Line*);
        size_t untouched, clean;
    } cases[] = {
        {"as sent", [](Line*) {}, 3, 3},
        {"every 0x3F read 0x3E",
         [](Line* l) {
             for (SimLineChar& c : l->chars)
                 if (c.value == 0x3F) c.value = 0x3E;
         },
         3, 3},
        {"one 0x3E in loco 2", [](Line* l) { l->chars[36 + 1].value = 0x3E; }, 3, 2},
        {"bit 0 and bit 1 both read 0x00",
         [](Line* l) {
             for (SimLineChar& c : l->chars) c.value = 0x00;
         },
         3, 0},
        {"a character of loco 3 changed by a glitch",
         [](Line* l) {
             l->chars[72 + 4].value ^= 1;
             l->truth[2].faults[0] |= SIM_FAULT_GLITCH;
         },
         2, 2},
        {"a character of loco 1 lost",
         [](Line* l) {
             l->chars.erase(l->chars.begin() + 3);
             l->truth[0].count[0]--;
             l->truth[0].faults[0] |= SIM_FAULT_DROP;
             l->truth[0].first[1]--;
             for (SimTruth* t = &l->truth[1]; t <= &l->truth[2]; t++) t->first[0]--, t->first[1]--;
         },
         2, 2},
    };
    for (const Case& c : cases) {
        Line line = ThreeLocos();
        c.change(&line);
        const Judgement j = JudgeOf(line, {});
        EXPECT_EQ(j.untouched, c.untouched) << c.name;
        EXPECT_EQ(j.clean, c.clean) << c.name;
    }
}

// A recording that starts inside loco 1: its rest is not clean, and the
// positions are the recording's own.
TEST(LineJudge, ARecordingStartedInsideAPacket) {
    const Line line = ThreeLocos();
    const std::vector<LineChar> recorded = RecordedFrom(line.chars, 30);
    ASSERT_EQ(recorded.size(), line.chars.size() - 30);
    EXPECT_EQ(recorded[0].c, line.chars[30].value);
    EXPECT_GT(recorded[0].us, 0);
    EXPECT_LT(recorded[0].us, 300);
    const Judgement j = JudgeOf(line, {Shown(line, 2, 6), Shown(line, 3, 42)}, 30);
    EXPECT_EQ(j.phantoms, 0u);
    EXPECT_EQ(j.untouched, 2u);
    EXPECT_EQ(j.cleanShown, 2u);
    // The rendering's positions are the wrong places in the recording.
    EXPECT_EQ(JudgeOf(line, {Shown(line, 2, 36), Shown(line, 3, 72)}, 30).phantoms, 2u);
}

}  // namespace

namespace {

// How far `value` lies from the grid of `step` from `low`, in steps.
double OffGrid(double value, double low, double step) {
    const double cells = (value - low) / step;
    const double off = cells - static_cast<double>(static_cast<long long>(cells));
    return off < 0.5 ? off : 1 - off;
}

// The split: the tuned half's lines lie on the grid, the held-out half's
// strictly between its points, both over the family's range.
TEST(LineFamily, TunedLinesLieOnTheGridHeldOutOnesBetween) {
    for (FamilyHalf half : {FAMILY_TUNED, FAMILY_HELD_OUT}) {
        const uint64_t first = half == FAMILY_TUNED ? 1 : FAMILY_HELD_OUT_FIRST;
        int majority = 0;
        for (uint64_t seed = first; seed < first + 300; seed++) {
            const FamilyLine l = DrawLine(seed, seed % 7, half);
            const double off[] = {
                OffGrid(l.asymmetryNs, -20000, 5000), OffGrid(l.clockPpm, -30000, 10000),
                OffGrid(l.centralBitNs, 200000, 4000), OffGrid(l.jitterNs, 0, 1000)};
            for (double o : off) {
                if (half == FAMILY_TUNED)
                    EXPECT_LT(o, 1e-9) << seed;
                else
                    EXPECT_GE(o, 0.099) << seed;
            }
            EXPECT_TRUE(l.asymmetryNs >= -20000 && l.asymmetryNs <= 20000) << seed;
            EXPECT_TRUE(l.clockPpm >= -30000 && l.clockPpm <= 30000) << seed;
            EXPECT_TRUE(l.centralBitNs >= 200000 && l.centralBitNs <= 216000) << seed;
            EXPECT_TRUE(l.jitterNs >= 0 && l.jitterNs <= 4000) << seed;
            EXPECT_TRUE(l.startUs >= 0 && l.startUs < 50000) << seed;
            majority += l.majority;
        }
        EXPECT_GT(majority, 100);
        EXPECT_LT(majority, 200);
    }
}

// A seed is the same traffic on every machine: the baseline of the sweep
// was taken on one and is checked on others.  Pinned here, each profile's
// scenario of seed 1 as a CRC-32 of its text, with the first line to read.
TEST(LineFamily, ASeedDrawsTheSameTrafficOnEveryMachine) {
    struct Pinned {
        const char* firstLine;
        unsigned long crc;
    };
    const Pinned pinned[] = {
        {"loco 31 mm1 speed 3", 0xa2639b68},
        {"loco 21 mm2 speed 12 reverse f0 off", 0xe622622d},
        {"loco 95 mm1 speed 1 forward f0 off", 0x80d6f3e6},
        {"loco 1 mm2 speed 5 forward f0 on", 0xcc1320c2},
        {"loco 2 mm2 speed 13 forward f0 off", 0xa1246e34},
        {"pause 1373ms", 0xed83d686},
        {"loco 5 mm1 speed 9 forward f0 off", 0x70097a5f},
        {"loco 95 mm1 speed 11 forward f0 on", 0x03f174b2},
    };
    ASSERT_EQ(FAMILY_PROFILE_COUNT, sizeof pinned / sizeof pinned[0]);
    for (size_t p = 0; p < FAMILY_PROFILE_COUNT; p++) {
        const std::string text = FamilyTraffic(FAMILY_PROFILES[p], 1);
        const unsigned long crc =
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        EXPECT_EQ(text.substr(0, text.find('\n')), pinned[p].firstLine) << FAMILY_PROFILES[p].name;
        EXPECT_EQ(crc, pinned[p].crc) << FAMILY_PROFILES[p].name << std::hex << " 0x" << crc;
    }
}

// The captures read from their session files: seconds of DCC, whose
// halves last 50-60 us (a one) or 100-110 us (a zero).
TEST(LineFamily, TheRealDccCapturesReadAsDcc) {
    for (const char* name : {"decoder_140.sr", "decoder_2_light.sr", "decoder_310.sr"}) {
        const std::vector<uint8_t> levels =
            LoadRealDcc((std::string(PELITRAX_REALDCC) + "/" + name).c_str());
        EXPECT_GT(levels.size(), 5000000u) << name;
        size_t halves = 0, dcc = 0, run = 0;
        for (size_t i = 1; i < levels.size(); i++, run++) {
            if (levels[i] == levels[i - 1]) continue;
            halves++;
            dcc += (run >= 45 && run <= 65) || (run >= 95 && run <= 115);
            run = 0;
        }
        EXPECT_GT(halves, 50000u) << name;
        EXPECT_GT(dcc * 100, halves * 95) << name;
    }
}

}  // namespace

namespace {

// The CI check against a baseline: more phantoms, or recall down by more
// than 0.2 points, in any row fails; a row not run fails; better passes.
TEST(LineTotals, TheCheckFailsWhereARowIsWorse) {
    Sweep baseline;
    Add(&baseline, "a", 1000, 2, 1000, 1000, 990);  // 99.0 %
    Add(&baseline, "b", 10, 0, 500, 0, 0);          // nothing clean
    struct Case {
        const char* name;
        size_t phantomsA, cleanShownA, phantomsB;
        bool runB;
        int worse;
    } cases[] = {
        {"the same", 2, 990, 0, true, 0},
        {"better", 0, 1000, 0, true, 0},
        {"recall down 0.1 points", 2, 989, 0, true, 0},
        {"recall down 0.3 points", 2, 987, 0, true, 1},
        {"a phantom more where nothing came through clean", 2, 990, 1, true, 1},
        {"a phantom more and recall down", 3, 900, 0, true, 2},
        {"a row not run", 2, 990, 0, false, 1},
    };
    for (const Case& c : cases) {
        Sweep sweep;
        Add(&sweep, "a", 1000, c.phantomsA, 1000, 1000, c.cleanShownA);
        if (c.runB) Add(&sweep, "b", 10, c.phantomsB, 500, 0, 0);
        EXPECT_EQ(Check(sweep, baseline), c.worse) << c.name;
    }
}

// Totals written and read back, and two runs in parallel added up.
TEST(LineTotals, TotalsFilesAddUp) {
    Sweep sweep;
    Add(&sweep, "8 locos / lost characters", 7, 1, 9, 8, 6);
    const std::string path = ::testing::TempDir() + "/totals.tsv";
    WriteTotals(sweep, path.c_str());
    Sweep sum;
    ASSERT_TRUE(ReadTotals(path.c_str(), &sum));
    ASSERT_TRUE(ReadTotals(path.c_str(), &sum));
    ASSERT_EQ(sum.rows.size(), 1u);
    const Total& t = sum.rows[0];
    EXPECT_EQ(t.name, "8 locos / lost characters");
    EXPECT_EQ(t.runs, 2u);
    EXPECT_EQ(t.shown, 14u);
    EXPECT_EQ(t.phantoms, 2u);
    EXPECT_EQ(t.untouched, 18u);
    EXPECT_EQ(t.clean, 16u);
    EXPECT_EQ(t.cleanShown, 12u);
}

// The Markdown of docs/decoder-quality.md: each row in its section with its
// figures, the prefix its heading says dropped; the family also as
// matrices, profiles down and fault sets across.
TEST(LineTotals, MarkdownPutsEachRowInItsSection) {
    Sweep sweep;
    const struct {
        const char* name;
        size_t runs, shown, phantoms, untouched, clean, cleanShown;
    } rows[] = {
        {"table: spikes", 6, 9011, 2, 8927, 8927, 8832},
        {"turnouts with 1 us of jitter (commands)", 6, 0, 1, 120, 110, 101},
        {"8 locos / clean", 2, 300, 0, 310, 200, 150},
        {"8 locos / spikes", 2, 280, 4, 300, 0, 0},
        {"idle / clean", 2, 90, 1, 100, 100, 99},
        {"real DCC decoder_140.sr, inverted", 6, 3, 3, 0, 0, 0},
        {"a | b", 1, 1, 0, 1, 1, 1},
    };
    for (const auto& r : rows)
        Row(&sweep, r.name) =
            Total{r.name, r.runs, r.shown, r.phantoms, r.untouched, r.clean, r.cleanShown};
    const std::string markdown = Markdown(sweep);

    const struct {
        const char* section;
        const char* line;
    } cases[] = {
        {"## The line-model table", "| spikes | 6 | 9011 | 2 | 8927 | 8927 | 8832 | 98.94 % |"},
        {"## Turnouts",
         "| turnouts with 1 us of jitter (commands) | 6 | 0 | 1 | 120 | 110 | 101 | 91.82 % |"},
        {"### Recall", "| profile | clean | spikes |"},
        {"### Recall", "| 8 locos | 75.00 % | none clean |"},
        {"### Recall", "| idle | 99.00 % | not run |"},
        {"### Packets never sent", "| 8 locos | 0 | 4 |"},
        {"### Packets never sent", "| idle | 1 | not run |"},
        {"### Every row", "| 8 locos / spikes | 2 | 280 | 4 | 300 | 0 | 0 | none clean |"},
        {"## Real DCC captures",
         "| decoder_140.sr, inverted | 6 | 3 | 3 | 0 | 0 | 0 | none clean |"},
        {"## Other rows", "| a \\| b | 1 | 1 | 0 | 1 | 1 | 1 | 100.00 % |"},
    };
    for (const auto& c : cases) {
        const size_t at = markdown.find(std::string("\n") + c.line + "\n");
        ASSERT_NE(at, std::string::npos) << c.line << "\nnot in:\n" << markdown;
        const size_t heading = markdown.rfind("\n#", at);
        ASSERT_NE(heading, std::string::npos) << c.line;
        EXPECT_EQ(markdown.substr(heading + 1, markdown.find('\n', heading + 1) - heading - 1),
                  c.section)
            << c.line;
    }
}

}  // namespace
