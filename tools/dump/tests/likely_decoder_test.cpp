// The decoder by the most likely reading: its gap resolver alone, then the
// whole decoder on the traffic the rules read wrong or not at all (one
// locomotive, a central's refresh of one, locomotives whose packets all
// end alike, byte-identical turnout copies), judged by command and place
// (line_judge.h), the recording started at every phase of the signal.
#include "tools/dump/decode/likely_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/dump/decode/gap_resolver.h"
#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_records.h"
#include "tools/mm/mm_encode.h"

namespace {

// ---- the gap resolver alone ----

constexpr GapCosts COSTS{8.0f, 0.05f};

// A window of `count` characters with a unit of 36 at each of `starts`.
GapResolver* Window(size_t count, std::vector<size_t> starts, GapEnd end) {
    static GapResolver r;  // large: not on the stack
    ClearGap(&r, count, COSTS, end);
    for (size_t s : starts) r.units[s] = GapUnit{36, 0};
    return &r;
}

float MarginAt(const GapResolver* r, size_t at) {
    float least = GAP_INFINITE;
    for (size_t k = 1; k <= 17; k++) {
        least = std::min(least, GapThrough(r, at + k));
        if (k <= at) least = std::min(least, GapThrough(r, at - k));
    }
    return least - r->best;
}

TEST(GapResolver, AChainFromAHardStartBeatsItsRotationByOneFault) {
    // Three double packets, and the same three read two characters late
    // (a packet repeated: its rotation reads as well inside the stretch).
    GapResolver* r = Window(108, {0, 36, 72, 2, 38}, GAP_END_HARD);
    r->startUnit[0] = 0;
    ResolveGap(r);
    EXPECT_FLOAT_EQ(r->best, 0);
    // The rotation needs two characters of no packet before it and 34
    // after: one stretch of no packet each side.
    EXPECT_NEAR(MarginAt(r, 0), 2 * COSTS.fault + 36 * COSTS.junk, 1e-3);
}

TEST(GapResolver, ASoftStartAndEndLeaveARotationAsGoodAsTheTruth) {
    GapResolver* r = Window(108, {0, 36, 2, 38}, GAP_END_SOFT);
    for (size_t i = 0; i <= GAP_FREE_EDGE; i++) r->startUnit[i] = r->startJunk[i] = 0;
    ResolveGap(r);
    EXPECT_NEAR(MarginAt(r, 0), 0, 1e-3);
}

TEST(GapResolver, AWindowsEndSparesOnlyWhatItMayHide) {
    // Two double packets from a hard start, then 46 characters of no
    // packet: at a cut end (the recording stopped) up to a double packet
    // less one of them is the packet the stop cut off; the rest are
    // characters of no packet, with the fault that begins them.  A soft
    // end (the look-ahead) does not count that fault: its other side has
    // not come.  A hard end (a silence) frees none.
    const struct {
        GapEnd end;
        float best;
    } cases[] = {
        {GAP_END_HARD, COSTS.fault + 46 * COSTS.junk},
        {GAP_END_CUT, COSTS.fault + 11 * COSTS.junk},
        {GAP_END_SOFT, 11 * COSTS.junk},
    };
    for (const auto& c : cases) {
        GapResolver* r = Window(118, {0, 36}, c.end);
        r->startUnit[0] = 0;
        ResolveGap(r);
        EXPECT_NEAR(r->best, c.best, 1e-3) << "end " << c.end;
    }
    // A soft end spares the fault of a stretch that begins near it only:
    // 228 characters of no packet began inside the window.
    GapResolver* soft = Window(300, {0, 36}, GAP_END_SOFT);
    soft->startUnit[0] = 0;
    ResolveGap(soft);
    EXPECT_NEAR(soft->best, COSTS.fault + (228 - GAP_FREE_EDGE) * COSTS.junk, 1e-3);
    // A cut packet of 10 characters costs nothing.
    GapResolver* r = Window(118, {0, 36, 72}, GAP_END_CUT);
    r->startUnit[0] = 0;
    ResolveGap(r);
    EXPECT_NEAR(r->best, 0, 1e-3);
}

TEST(GapResolver, ADamagedPacketIsOneStretchOfNoPacketBetweenTheTrueOnes) {
    // Units at 0 and 71 (35 characters between: one lost), and a rotation
    // at 3 that reads into the damaged one and ends inside the next.
    GapResolver* r = Window(107, {0, 71, 3}, GAP_END_HARD);
    r->startUnit[0] = 0;
    ResolveGap(r);
    size_t at;
    bool inJunk;
    GapStart(r, &at, &inJunk);
    std::vector<std::pair<size_t, bool>> tokens;
    GapToken t;
    while (GapNextToken(r, at, inJunk, &t)) {
        tokens.push_back({t.from, t.unit});
        at = t.to;
        inJunk = !t.unit;
    }
    const std::vector<std::pair<size_t, bool>> expected = {{0, true}, {36, false}, {71, true}};
    EXPECT_EQ(tokens, expected);
    EXPECT_NEAR(r->best, COSTS.fault + 35 * COSTS.junk, 1e-3);
}

// ---- the decoder on built streams ----

constexpr double BIT_US = 208.33;

// A stream as the UART delivers it, with what was sent where.
struct Line {
    std::vector<LineChar> chars;
    std::vector<SentPacket> sent;
    double us = 0;
};

void AddDouble(Line* line, const MmTrit trits[MM_PACKET_TRITS], bool accessory, double copyGapUs,
               double afterUs) {
    uint8_t copy[MM_LOCO_CHARS];
    const size_t n = accessory ? MmAccessoryChars(trits, copy) : MmLocoChars(trits, copy);
    SentPacket p{};
    p.first = line->chars.size();
    for (int c = 0; c < 2; c++) {
        for (size_t i = 0; i < n; i++) {
            line->chars.push_back({copy[i], line->us});
            line->us += BIT_US;  // one character per bit, or per direct-form trit
        }
        line->us += c == 0 ? copyGapUs : afterUs;
    }
    p.end = line->chars.size();
    MmDecoded d;
    std::vector<uint8_t> both(copy, copy + n);
    both.insert(both.end(), copy, copy + n);
    MmDecodeRecord(both.data(), accessory ? 2 * n : n, false, &d);
    p.command = CommandKey(d);
    p.untouched = p.clean = true;
    line->sent.push_back(p);
}

void AddLoco(Line* line, MmLocoCommand c, double copyGapUs, double afterUs) {
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeLoco(c, trits));
    AddDouble(line, trits, false, copyGapUs, afterUs);
}

MmLocoCommand Speed(int address, MmFormat format, int speed) {
    return MmLocoCommand{address, format, true, MM_LOCO_SPEED, speed, MM_FORWARD, 0, false};
}

MmLocoCommand Function(int address, int speed, int function, bool on) {
    return MmLocoCommand{address, MM_FORMAT_MM2, true,     MM_LOCO_FUNCTION,
                         speed,   MM_FORWARD,    function, on};
}

// One locomotive at one speed, repeated as a central does with nothing
// else to send.
Line OneLoco(MmFormat format, int doubles) {
    Line line;
    for (int i = 0; i < doubles; i++) AddLoco(&line, Speed(3, format, 7), 1525, 4024);
    return line;
}

// A central's refresh of one MM2 locomotive: its speed packet, then F1,
// F2, F3, F4 in turn, each sent as two double packets.
Line Refresh(int doubles) {
    Line line;
    for (int i = 0; line.sent.size() < static_cast<size_t>(doubles); i++) {
        const int f = i % 4 + 1;
        AddLoco(&line, Speed(34, MM_FORMAT_MM2, 5), 1525, 4024);
        AddLoco(&line, Speed(34, MM_FORMAT_MM2, 5), 1525, 4024);
        AddLoco(&line, Function(34, 5, f, f % 2 == 1), 1525, 4024);
        AddLoco(&line, Function(34, 5, f, f % 2 == 1), 1525, 6025);
    }
    return line;
}

// The recording begins `phase` characters into the signal, at whatever
// character came next, or after `silenceUs` of silence.
Line From(const Line& line, size_t phase, double silenceUs) {
    Line out;
    const double t0 = line.chars[phase].us - silenceUs;
    for (size_t i = phase; i < line.chars.size(); i++)
        out.chars.push_back({line.chars[i].c, line.chars[i].us - t0 + 200});
    for (SentPacket p : line.sent) {
        if (p.end <= phase) continue;
        if (p.first < phase) p.clean = p.untouched = false;  // cut by the start
        p.first = p.first > phase ? p.first - phase : 0;
        p.end -= phase;
        out.sent.push_back(p);
    }
    return out;
}

// The character at `at` lost.
Line Lost(const Line& line, size_t at) {
    Line out = line;
    out.chars.erase(out.chars.begin() + static_cast<long>(at));
    for (SentPacket& p : out.sent) {
        if (p.end > at && p.first <= at) p.clean = p.untouched = false;
        if (p.first > at) p.first--;
        if (p.end > at) p.end--;
    }
    return out;
}

struct Result {
    Judgement j;
    AlignedTrace aligned;
    size_t fromChange = 0, fromChangeShown = 0;  // clean packets from the first change on
};

Result DecodeLine(const Line& line) {
    Result r;
    r.aligned = AlignTrace(CutIntoTrace(line.chars), false, DECODER_LIKELY);
    r.j = JudgeShown(line.sent, r.aligned);
    size_t change = line.sent.size();
    for (size_t i = 1; i < line.sent.size() && change == line.sent.size(); i++)
        if (line.sent[i].command != line.sent[i - 1].command) change = i;
    for (size_t i = change; i < line.sent.size(); i++) {
        if (!line.sent[i].clean) continue;
        r.fromChange++;
        r.fromChangeShown += r.j.shownAt[i];
    }
    return r;
}

std::string FirstPhantom(const Result& r) {
    return r.j.phantoms
               ? CommandText(r.j.firstPhantom) + " at " + std::to_string(r.j.firstPhantomAt)
               : "";
}

TEST(LikelyDecoder, OneLocomotiveRepeatedIsPeriodicUntilSilenceBeforeItSettlesIt) {
    for (MmFormat format : {MM_FORMAT_MM1, MM_FORMAT_MM2}) {
        const Line line = OneLoco(format, 300);
        for (size_t phase = 1; phase < 36; phase += 5) {
            const Result r = DecodeLine(From(line, phase, 0));
            SCOPED_TRACE("format " + std::to_string(format) + " phase " + std::to_string(phase));
            EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
            EXPECT_EQ(r.aligned.firstGap, ~0ull);
            size_t periodic = 0;
            for (const AlignNoise& n : r.aligned.noise)
                periodic += n.reason == ALIGN_REASON_PERIODIC;
            EXPECT_GT(periodic, 0u);
        }
        // Begun in silence: the first character begins a packet.
        const Result r = DecodeLine(From(line, 0, 20000));
        EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
        EXPECT_GE(r.j.cleanShown * 100, r.j.clean * 98) << r.j.cleanShown << "/" << r.j.clean;
    }
}

TEST(LikelyDecoder, ARefreshCycleDecodesFromItsFirstChangeAtEveryPhase) {
    const Line line = Refresh(160);
    for (size_t phase = 0; phase < 72; phase += 3) {
        const Result r = DecodeLine(From(line, phase, 0));
        SCOPED_TRACE("phase " + std::to_string(phase));
        EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
        EXPECT_EQ(r.aligned.firstGap, ~0ull);
        EXPECT_GE(r.fromChangeShown * 100, r.fromChange * 98)
            << r.fromChangeShown << "/" << r.fromChange;
    }
}

TEST(LikelyDecoder, ARefreshCycleWithOneCharacterLostShowsNothingUnsent) {
    const Line line = From(Refresh(160), 7, 0);
    for (size_t k = 0; k < 40; k++) {
        const size_t at = 300 + k * 113;  // through every position of a double packet
        const Result r = DecodeLine(Lost(line, at));
        SCOPED_TRACE("lost at " + std::to_string(at));
        EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
        EXPECT_GE(r.fromChangeShown * 100, r.fromChange * 90)
            << r.fromChangeShown << "/" << r.fromChange;
    }
}

TEST(LikelyDecoder, LocomotivesWhosePacketsAllEndAlikeDecode) {
    Line line;
    const int addresses[] = {1, 12, 34, 78, 80, 81, 200, 255};
    for (int round = 0; round < 30; round++)
        for (int a : addresses) AddLoco(&line, Speed(a, MM_FORMAT_MM2, 5), 1525, 4024);
    for (size_t phase = 0; phase < 36; phase += 7) {
        const Result r = DecodeLine(From(line, phase, 0));
        SCOPED_TRACE("phase " + std::to_string(phase));
        EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
        EXPECT_GE(r.fromChangeShown * 100, r.fromChange * 98)
            << r.fromChangeShown << "/" << r.fromChange;
    }
}

TEST(LikelyDecoder, ByteIdenticalTurnoutCopiesAreShown) {
    Line line;
    for (int round = 0; round < 6; round++) {
        AddLoco(&line, Speed(34, MM_FORMAT_MM2, 7), 1525, 4024);
        AddLoco(&line, Speed(12, MM_FORMAT_MM1, 3), 1525, 4024);
        MmAccessoryCommand c;
        ASSERT_TRUE(MmAccessoryByNumber(21 + round, round % 2 == 0, true, &c));
        MmTrit trits[MM_PACKET_TRITS];
        ASSERT_TRUE(MmEncodeAccessory(c, trits));
        for (int i = 0; i < 3; i++) AddDouble(&line, trits, true, 625, 2100);
    }
    const Result r = DecodeLine(From(line, 0, 20000));
    EXPECT_EQ(r.j.phantoms, 0u) << FirstPhantom(r);
    EXPECT_EQ(r.j.cleanShown, r.j.clean);
    for (const AlignNoise& n : r.aligned.noise) EXPECT_NE(n.kind, ALIGN_NOISE_MISMATCH);
}

// Every event leaves the decoder within the look-ahead of its first
// character: an undecided stretch does not hold back what follows.
struct Delays {
    const LikelyDecoder* decoder;
    uint64_t worst = 0, worstNoise = 0;
    size_t events = 0;
};

void Note(Delays* d, uint64_t index, bool packet) {
    const uint64_t lag = d->decoder->head - index;
    if (packet && lag > d->worst) d->worst = lag;
    if (!packet && lag > d->worstNoise) d->worstNoise = lag;
    d->events++;
}

TEST(LikelyDecoder, EveryEventLeavesWithinTheLookAhead) {
    static LikelyDecoder decoder;  // large: not on the stack
    Delays delays{&decoder};
    const AlignListener listener{
        [](void* c, const AlignPacket& p) { Note(static_cast<Delays*>(c), p.index, true); },
        [](void* c, const AlignNoise& n) { Note(static_cast<Delays*>(c), n.index, false); },
        &delays};
    // The periodic stream never settles; the refresh after it does.
    Line line = From(OneLoco(MM_FORMAT_MM1, 200), 5, 0);
    const Line refresh = Refresh(80);
    for (const LineChar& c : refresh.chars) line.chars.push_back(c);
    StartLikely(&decoder, AlignOptions{false}, listener);
    for (size_t i = 0; i < line.chars.size(); i += 18) {
        uint8_t record[18];
        const size_t n = std::min<size_t>(18, line.chars.size() - i);
        for (size_t k = 0; k < n; k++) record[k] = line.chars[i + k].c;
        LikelyRecord(&decoder, record, n, static_cast<uint32_t>(line.chars[i].us / 1000), false);
    }
    const size_t beforeFlush = delays.events;
    EXPECT_LE(delays.worst, LIKELY_LOOKAHEAD + 18);
    EXPECT_LE(delays.worstNoise, LIKELY_NOISE_HELD + 18);
    FlushLikely(&decoder);
    EXPECT_GT(beforeFlush, 70u);
    EXPECT_GT(decoder.counts.packets, 70u);
}

}  // namespace
