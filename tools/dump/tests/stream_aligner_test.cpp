// The stream aligner on hand-made streams, one rule each, and on long
// streams of a central unit with faults put in at random: no command that
// was never sent may come out, and the double packets that no fault touched
// must come out at their place.  Streams go through the recorder's cutting
// and an in-memory trace (line_records.h), as a recording would.
#include "tools/dump/decode/stream_aligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/dump/tests/line_records.h"
#include "tools/mm/mm_encode.h"
#include "trace/tracefile.h"

namespace {

constexpr double CHAR_US = 208.333;  // one character at 38400 bit/s, 6N1

enum AccessoryForm { DIRECT, REAL_104US };

// A packet the line carried, with where it sits in the stream.
struct Sent {
    uint64_t start;
    std::vector<uint8_t> copy;  // one copy as sent (the first, for accessories)
    bool accessory;
    bool touched;  // a fault hit one of its characters
};

struct Line {
    std::vector<LineChar> chars;
    std::vector<Sent> sent;
    double us = 1000;
    std::mt19937 random{7};

    void Chars(const uint8_t* c, size_t n) {
        for (size_t i = 0; i < n; i++)
            chars.push_back({c[i], us + static_cast<double>(i) * CHAR_US});
        us += static_cast<double>(n) * CHAR_US;
    }
    void Loco(const MmLocoCommand& command, int copies = 2) {
        MmTrit trits[MM_PACKET_TRITS];
        ASSERT_TRUE(MmEncodeLoco(command, trits));
        uint8_t c[MM_LOCO_CHARS];
        MmLocoChars(trits, c);
        LocoChars(c, copies);
    }
    void LocoChars(const uint8_t* c, int copies = 2) {
        if (copies == 2) sent.push_back({chars.size(), {c, c + MM_LOCO_CHARS}, false, false});
        for (int i = 0; i < copies; i++) {
            Chars(c, MM_LOCO_CHARS);
            us += i == 0 ? MM_LOCO_COPY_GAP_US : MM_LOCO_PAIR_GAP_US;
        }
    }
    // One 104 µs trit as a UART character: bits 2 and 3 sample the pulse
    // edges and come out either way (an H's bit 3 only where the character
    // began early, after a framing error).
    uint8_t RealTrit(MmTrit t) {
        const uint8_t bit2 = random() & 1 ? 0x04 : 0, bit3 = random() & 1 ? 0x08 : 0;
        switch (t) {
            case MM_L:
                return 0x37 | bit3;
            case MM_O:
                return 0x30 | bit2 | bit3;
            case MM_H:
                return bit2 ? bit2 : bit3;
            default:
                return 0x07;
        }
    }
    void Accessory(int number, bool green, bool on, AccessoryForm form) {
        MmAccessoryCommand a;
        ASSERT_TRUE(MmAccessoryByNumber(number, green, on, &a));
        MmTrit trits[MM_PACKET_TRITS];
        MmEncodeAccessory(a, trits);
        uint8_t copies[2][MM_ACCESSORY_CHARS];
        for (auto& copy : copies) {
            if (form == DIRECT) {
                MmAccessoryChars(trits, copy);
            } else {
                for (int i = 0; i < MM_PACKET_TRITS; i++) copy[i] = RealTrit(trits[i]);
            }
        }
        sent.push_back({chars.size(), {copies[0], copies[0] + MM_ACCESSORY_CHARS}, true, false});
        Chars(copies[0], MM_ACCESSORY_CHARS);
        us += MM_ACCESSORY_COPY_GAP_US;
        Chars(copies[1], MM_ACCESSORY_CHARS);
        us += MM_ACCESSORY_PAIR_GAP_US;
    }
    // What DCC or mfx gives through the UART: characters with 2 to 4 data
    // bits set, breaks (0x00), now and then one that passes for 0x3F.
    void Foreign(size_t n) {
        std::vector<uint8_t> c(n);
        for (uint8_t& x : c) {
            const unsigned pick = random() % 8;
            if (pick == 0) {
                x = 0x00;
            } else if (pick == 1) {
                x = 0x3F;
            } else {
                do x = static_cast<uint8_t>(random() & 0x3F);
                while (__builtin_popcount(x) < 2 || __builtin_popcount(x) > 4);
            }
        }
        Chars(c.data(), n);
        us += 300;
    }
    void Silence(double ms) { us += ms * 1000; }

    // Faults at stream positions; the packets they hit are marked, the
    // positions after them move.
    void Touch(uint64_t at) {
        for (Sent& s : sent) {
            const uint64_t length = s.accessory ? ALIGN_ACCESSORY_UNIT : ALIGN_LOCO_UNIT;
            if (at >= s.start && at < s.start + length) s.touched = true;
        }
    }
    void Drop(uint64_t at) {
        Touch(at);
        chars.erase(chars.begin() + static_cast<long>(at));
        for (Sent& s : sent)
            if (s.start > at) s.start--;
    }
    // Before position `at`: between two packets when `at` starts one.
    void Insert(uint64_t at, uint8_t c) {
        for (Sent& s : sent) {
            const uint64_t length = s.accessory ? ALIGN_ACCESSORY_UNIT : ALIGN_LOCO_UNIT;
            if (at > s.start && at < s.start + length) s.touched = true;
        }
        const double us0 = at > 0 ? chars[at - 1].us + 30 : 0;
        chars.insert(chars.begin() + static_cast<long>(at), LineChar{c, us0});
        for (Sent& s : sent)
            if (s.start >= at) s.start++;
    }
    void Set(uint64_t at, uint8_t c) {
        if (chars[at].c == c) return;
        Touch(at);
        chars[at].c = c;
    }
};

MmLocoCommand Speed(int address, MmFormat format, int speed, MmDirection direction = MM_FORWARD) {
    MmLocoCommand c{};
    c.address = address;
    c.format = format;
    c.f0 = address % 2;
    c.kind = MM_LOCO_SPEED;
    c.speed = speed;
    c.direction = direction;
    return c;
}

MmLocoCommand Function(int address, int function, bool on, int speed) {
    MmLocoCommand c = Speed(address, MM_FORMAT_MM2, speed);
    c.kind = MM_LOCO_FUNCTION;
    c.function = function;
    c.functionOn = on;
    return c;
}

// A central unit's refresh: the locomotives in turn, each round a new
// command for one of them sent three times, now and then a turnout.
void Refresh(Line* line, int rounds, AccessoryForm form = REAL_104US, bool accessories = true) {
    const int locos[] = {1, 12, 34, 83};
    int speed[] = {3, 7, 0, 12};
    for (int round = 0; round < rounds; round++) {
        const int changed = round % 4;
        speed[changed] = (speed[changed] + 5) % 15;
        for (int repeat = 0; repeat < 3; repeat++)
            line->Loco(Speed(locos[changed], MM_FORMAT_MM2, speed[changed]));
        if (round % 3 == 1)
            line->Loco(Function(locos[changed], 1 + round % 4, round & 1, speed[changed]));
        if (accessories && round % 5 == 2)
            for (int repeat = 0; repeat < 2; repeat++)
                line->Accessory(1 + (round * 37) % 1020, round & 1, true, form);
        for (int i = 0; i < 4; i++)
            line->Loco(Speed(locos[i], i == 3 ? MM_FORMAT_MM1 : MM_FORMAT_MM2, speed[i]));
    }
}

struct Score {
    int phantoms = 0;      // decoded packets the line never carried
    int untouched = 0;     // sent double packets no fault hit
    int decodedRight = 0;  // of them decoded at their place
    int misread = 0;       // packets whose decoding is not that of their characters
    std::string firstPhantom;
};

// Whether a packet's decoding is what its own first copy decodes to, read
// afresh: the aligner keeps the decodings of the units it holds, and one
// kept for another place must never be handed on.
bool DecodedFromItsCharacters(const AlignedPacket& p) {
    MmDecoded fresh;
    if (p.chars.size() == ALIGN_LOCO_UNIT) {
        if (!MmDecodeExactLoco(p.chars.data(), false, &fresh)) return false;
    } else {
        MmDecodeAccessoryCopy(p.chars.data(), false, &fresh);
    }
    const MmDecoded& d = p.decoded;
    return d.kind == fresh.kind && d.format == fresh.format && d.address == fresh.address &&
           d.f0 == fresh.f0 && d.speed == fresh.speed && d.direction == fresh.direction &&
           d.functionMask == fresh.functionMask && d.functionState == fresh.functionState &&
           d.output == fresh.output && d.on == fresh.on && d.accessory == fresh.accessory;
}

Score Judge(const Line& line, const AlignedTrace& aligned) {
    // Packets and noise together hold every character, each once.
    EXPECT_EQ(aligned.firstGap, ~0ull) << "no event holds character " << aligned.firstGap;
    std::set<std::vector<uint8_t>> loco, accessory;
    for (const Sent& s : line.sent) {
        if (!s.accessory) {
            loco.insert(s.copy);
            continue;
        }
        std::vector<uint8_t> masked = s.copy;
        for (uint8_t& c : masked) c &= 0x33;
        accessory.insert(masked);
    }
    Score score;
    std::set<uint64_t> at;
    for (const AlignedPacket& p : aligned.packets) {
        at.insert(p.index);
        std::vector<uint8_t> copy(
            p.chars.begin(),
            p.chars.begin() +
                (p.chars.size() == ALIGN_LOCO_UNIT ? MM_LOCO_CHARS : MM_ACCESSORY_CHARS));
        bool known;
        if (p.chars.size() == ALIGN_LOCO_UNIT) {
            known = loco.count(copy) > 0;
        } else {
            for (uint8_t& c : copy) c &= 0x33;
            known = accessory.count(copy) > 0;
        }
        if (!known) {
            if (score.phantoms == 0) score.firstPhantom = "at " + std::to_string(p.index);
            score.phantoms++;
        }
        score.misread += !DecodedFromItsCharacters(p);
    }
    for (const Sent& s : line.sent) {
        if (s.touched) continue;
        score.untouched++;
        score.decodedRight += at.count(s.start) > 0;
    }
    return score;
}

std::vector<std::string> NoiseKinds(const AlignedTrace& aligned) {
    std::vector<std::string> kinds;
    for (const AlignNoise& n : aligned.noise) kinds.push_back(AlignNoiseName(n.kind));
    return kinds;
}

TEST(StreamAligner, CleanStreamEveryPacketAtItsPlace) {
    Line line;
    Refresh(&line, 12);
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
    const Score score = Judge(line, aligned);
    EXPECT_EQ(score.phantoms, 0);
    EXPECT_EQ(score.decodedRight, score.untouched);
    EXPECT_EQ(aligned.packets.size(), line.sent.size());
    EXPECT_TRUE(aligned.noise.empty()) << NoiseKinds(aligned)[0];
    EXPECT_EQ(aligned.counts.packetChars, aligned.counts.chars);
    EXPECT_EQ(aligned.counts.realignments, 0u);
    // A packet's time: the record holding its last character.
    EXPECT_EQ(aligned.packets[0].time,
              static_cast<uint32_t>(line.chars[ALIGN_LOCO_UNIT - 1].us / 1000));
}

// One disturbance each, in the middle of a refresh: one noise event of its
// kind, every packet it did not touch decoded, nothing invented.
TEST(StreamAligner, OneDisturbanceOneNoiseEvent) {
    struct Case {
        const char* name;
        void (*fault)(Line* line);
        const char* kind;
        uint32_t count;  // characters of the noise event
    };
    const Case cases[] = {
        {"lost character in the second copy", [](Line* l) { l->Drop(l->sent[20].start + 18 + 7); },
         "lost character", 35},
        {"lost character in the first copy", [](Line* l) { l->Drop(l->sent[20].start + 3); },
         "lost character", 35},
        {"extra character in a gap", [](Line* l) { l->Insert(l->sent[20].start, 0x3F); },
         "extra character", 1},
        {"spike in a packet", [](Line* l) { l->Set(l->sent[20].start + 11, 0x3B); },
         "unclear characters", 36},
        {"second copy differs",
         [](Line* l) {
             const uint64_t at = l->sent[20].start + 18 + 2;
             l->Set(at, l->chars[at].c ^ 0x3F);
         },
         "mismatch", 36},
        {"foreign signal between packets",
         [](Line* l) {
             Line foreign;
             foreign.Foreign(60);
             for (size_t i = 0; i < foreign.chars.size(); i++)
                 l->Insert(l->sent[20].start, foreign.chars[i].c);
         },
         "foreign signal", 60},
    };
    for (const Case& c : cases) {
        Line line;
        Refresh(&line, 12);
        ASSERT_FALSE(line.sent[20].accessory);
        c.fault(&line);
        const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
        const Score score = Judge(line, aligned);
        EXPECT_EQ(score.phantoms, 0) << c.name << " " << score.firstPhantom;
        EXPECT_EQ(score.decodedRight, score.untouched) << c.name;
        ASSERT_EQ(aligned.noise.size(), 1u) << c.name;
        EXPECT_EQ(AlignNoiseName(aligned.noise[0].kind), std::string(c.kind)) << c.name;
        EXPECT_EQ(aligned.noise[0].count, c.count) << c.name;
        EXPECT_EQ(aligned.counts.realignments, 1u) << c.name;
    }
}

// The rotation trap: the same double packet over and over, a character
// lost among them.  Every shift of the repeated packet reads as valid
// packets of other addresses; only where the content changes does the
// true alignment show, and nothing may come out before it does.  Where in
// the run the character went cannot be told, so the run itself may be
// lost; what comes before and after it may not.
TEST(StreamAligner, RepeatedPacketsAroundAShiftInventNothing) {
    for (int lostAt : {0, 1, 5, 17, 20, 35}) {
        Line line;
        Refresh(&line, 2, REAL_104US, false);
        const size_t before = line.sent.size();
        for (int i = 0; i < 6; i++) line.Loco(Speed(24, MM_FORMAT_MM2, 9));
        const size_t after = line.sent.size();
        for (int i = 0; i < 3; i++) line.Loco(Speed(12, MM_FORMAT_MM2, 6));
        for (int i = 0; i < 3; i++) line.Loco(Speed(1, MM_FORMAT_MM2, 6));
        Refresh(&line, 2, REAL_104US, false);
        line.Drop(line.sent[before + 2].start + static_cast<uint64_t>(lostAt));
        const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
        const Score score = Judge(line, aligned);
        EXPECT_EQ(score.phantoms, 0) << "lost at " << lostAt << " " << score.firstPhantom;
        std::set<uint64_t> at;
        for (const AlignedPacket& p : aligned.packets) at.insert(p.index);
        for (size_t i = 0; i < line.sent.size(); i++) {
            if (i + 1 >= before && i <= after) continue;
            EXPECT_EQ(at.count(line.sent[i].start), 1u) << "lost at " << lostAt << ", " << i;
        }
    }
}

// MM1 speeds 0 to 6 of one locomotive all begin and all end alike (the
// address; D = 0), so no boundary between them proves the alignment: they
// are all held, far more of them than the aligner keeps decodings for,
// and each must still be handed on with its own.
TEST(StreamAligner, ManyHeldUnitsKeepTheirOwnDecodings) {
    Line line;
    Refresh(&line, 2, REAL_104US, false);
    const size_t held = line.sent.size();
    for (int i = 0; i < 300; i++) line.Loco(Speed(34, MM_FORMAT_MM1, i % 7));
    Refresh(&line, 2, REAL_104US, false);
    ASSERT_EQ(line.sent[held].copy.front(), line.sent[held + 1].copy.front());
    ASSERT_EQ(line.sent[held].copy.back(), line.sent[held + 1].copy.back());
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
    const Score score = Judge(line, aligned);
    EXPECT_EQ(score.phantoms, 0) << score.firstPhantom;
    EXPECT_EQ(score.misread, 0);
    EXPECT_EQ(score.decodedRight, score.untouched);
}

// An extra character right before a packet repeated unchanged that ends
// with that same character: read one character early, the repeats are
// valid packets of another address, and the boundary with the packet
// before proves nothing.  The next packets read well at the true place
// until a spike; the first alignment after the spike cannot reach back
// past it.  The chain that began one character after the held ones and
// went on beyond them is the other reading: neither is shown.
TEST(StreamAligner, ExtraCharacterBeforeRepeatsThatEndLikeIt) {
    Line line;
    Refresh(&line, 2, REAL_104US, false);
    for (int i = 0; i < 3; i++) line.Loco(Speed(34, MM_FORMAT_MM2, 7));
    const size_t repeats = line.sent.size();
    for (int i = 0; i < 3; i++) line.Loco(Speed(12, MM_FORMAT_MM1, 3));
    ASSERT_EQ(line.sent[repeats].copy.back(), 0x3F);
    for (int i = 0; i < 3; i++) line.Loco(Speed(83, MM_FORMAT_MM2, 2, MM_REVERSE));
    const size_t spiked = line.sent.size();
    line.Loco(Speed(1, MM_FORMAT_MM2, 0));
    Refresh(&line, 2, REAL_104US, false);
    line.Set(line.sent[spiked].start + 14, 0x2F);
    line.Insert(line.sent[repeats].start, 0x3F);
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
    const Score score = Judge(line, aligned);
    EXPECT_EQ(score.phantoms, 0) << score.firstPhantom;
    std::set<uint64_t> at;
    for (const AlignedPacket& p : aligned.packets) at.insert(p.index);
    for (size_t i = 0; i < line.sent.size(); i++) {
        if (i + 1 >= repeats && i <= spiked) continue;  // the ambiguous stretch
        EXPECT_EQ(at.count(line.sent[i].start), 1u) << i;
    }
}

// A stream that starts mid-packet (the recorder came in late) and a
// disturbance that is followed by a pause: the short record says where
// the next packet begins.
TEST(StreamAligner, APauseEndsAndStartsPackets) {
    Line line;
    Refresh(&line, 2, REAL_104US, false);
    line.Drop(line.sent.back().start + 30);
    line.Silence(15);
    line.Loco(Speed(7, MM_FORMAT_MM2, 3));
    line.Silence(15);
    line.Accessory(5, true, true, REAL_104US);
    line.Silence(15);
    Refresh(&line, 2);
    std::vector<LineChar> late(line.chars.begin() + 5, line.chars.end());
    for (Sent& s : line.sent) s.start -= 5;
    line.sent.erase(line.sent.begin());
    line.chars = late;
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
    const Score score = Judge(line, aligned);
    EXPECT_EQ(score.phantoms, 0) << score.firstPhantom;
    EXPECT_EQ(score.decodedRight, score.untouched);
    // The five characters of the start, and the damaged packet.
    EXPECT_EQ(NoiseKinds(aligned), (std::vector<std::string>{"mismatch", "lost character"}));
}

// Accessory double packets between locomotive packets, as generators send
// them (0x37/0x04/0x34) and as a real 104 µs signal gives them (bits 2 and
// 3 differing between the copies); the ambiguous all-0x3F packet.
TEST(StreamAligner, AccessoriesBetweenLocomotivePackets) {
    for (AccessoryForm form : {DIRECT, REAL_104US}) {
        Line line;
        for (int number : {1, 4, 5, 256, 1020}) {
            line.Loco(Speed(34, MM_FORMAT_MM2, 4));
            for (bool green : {false, true})
                for (bool on : {true, false}) line.Accessory(number, green, on, form);
            line.Loco(Speed(81, MM_FORMAT_MM1, 2));
        }
        // Locomotive 80, MM1, F0 off, stop: 36 x 0x3F, a locomotive.
        MmLocoCommand stop80 = Speed(80, MM_FORMAT_MM1, 0);
        stop80.f0 = false;
        line.Loco(stop80);
        line.Accessory(317, false, false, DIRECT);  // decoder 80 output 0 off: 18 x 0x37
        line.Loco(Speed(34, MM_FORMAT_MM2, 4));
        const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
        const Score score = Judge(line, aligned);
        EXPECT_EQ(score.phantoms, 0) << form;
        EXPECT_EQ(score.decodedRight, score.untouched) << form;
        EXPECT_TRUE(aligned.noise.empty()) << form;
        ASSERT_EQ(aligned.packets.size(), line.sent.size());
        const MmDecoded& accessory = aligned.packets[3].decoded;  // 1 green on
        EXPECT_EQ(accessory.kind, MM_KIND_ACCESSORY);
        EXPECT_EQ(accessory.accessory, 1);
        EXPECT_EQ(accessory.output, 1);
        EXPECT_EQ(accessory.on, 1);
        const size_t n = aligned.packets.size();
        EXPECT_EQ(aligned.packets[n - 3].decoded.kind, MM_KIND_LOCO);
        EXPECT_EQ(aligned.packets[n - 3].decoded.address, 80);
        EXPECT_EQ(aligned.packets[n - 2].decoded.kind, MM_KIND_ACCESSORY);
        EXPECT_EQ(aligned.packets[n - 2].decoded.accessory, 317);
    }
}

// The framing error after an H trit gives the accessory double packet an
// extra character: noise, and never a locomotive.
TEST(StreamAligner, AccessoryWithAnExtraCharacterIsNoise) {
    for (int at : {5, 8, 9, 14}) {
        Line line;
        Refresh(&line, 3, REAL_104US, false);
        for (int i = 0; i < 3; i++) line.Accessory(5, true, true, REAL_104US);
        Refresh(&line, 3, REAL_104US, false);
        size_t index = 0;
        for (size_t i = 0, seen = 0; i < line.sent.size(); i++)
            if (line.sent[i].accessory && ++seen == 2) index = i;  // the second of the three
        ASSERT_TRUE(line.sent[index].accessory);
        line.Insert(line.sent[index].start + static_cast<uint64_t>(at), 0x3F);
        line.Touch(line.sent[index].start + static_cast<uint64_t>(at));
        const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
        const Score score = Judge(line, aligned);
        EXPECT_EQ(score.phantoms, 0) << at << " " << score.firstPhantom;
        EXPECT_EQ(score.decodedRight, score.untouched) << at;
        ASSERT_EQ(aligned.noise.size(), 1u) << at;
        EXPECT_EQ(aligned.noise[0].count, 19u);
        EXPECT_EQ(AlignNoiseName(aligned.noise[0].kind), std::string("extra character"));
        // Between the copies, the alignment reads on through it, also where
        // a record ends right before its 19th character (packets start at
        // multiples of 18 here, as the records do).
        if (at == MM_ACCESSORY_CHARS) {
            EXPECT_EQ(aligned.counts.realignments, 0u);
        }
    }
}

// A turnout command sent three times, the first and the third double
// packet shaken by the jitter so that the count stays right and the copies
// differ: an L read as 0x07 where the H after it began early, that H as
// 0x3C; or the L right after an H read as 0x3E, begun early after the H's
// framing error.  The clean double packet between them is shown, although
// no boundary of its own proves it and a reading one character later is
// a double packet too: cut into packets with the least faults, the gap
// puts it where it is, and every reading off its copies needs more.
TEST(StreamAligner, ACleanTurnoutBetweenShakenCopiesOfItselfIsShown) {
    struct Case {
        int number;
        bool on;
    };
    // Red on ends in L H; decoder 1 (accessories 1 to 4) begins with H L.
    const Case cases[] = {{1, true}, {5, true}, {9, true}, {2, false}, {4, false}};
    for (const Case& c : cases) {
        Line line;
        Refresh(&line, 2, REAL_104US, false);
        const size_t first = line.sent.size();
        for (int i = 0; i < 3; i++) line.Accessory(c.number, false, c.on, REAL_104US);
        Refresh(&line, 2, REAL_104US, false);
        for (size_t shaken : {first, first + 2}) {
            const uint64_t copy2 = line.sent[shaken].start + MM_ACCESSORY_CHARS;
            if (c.on) {
                line.Set(copy2 + 7, 0x07);
                line.Set(copy2 + 8, 0x3C);
            } else {
                line.Set(copy2 + 1, 0x3E);
            }
        }
        const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
        const Score score = Judge(line, aligned);
        EXPECT_EQ(score.phantoms, 0) << c.number << " " << score.firstPhantom;
        EXPECT_EQ(score.decodedRight, score.untouched) << c.number;
        EXPECT_EQ(score.misread, 0);
        const uint64_t clean = line.sent[first + 1].start;
        const auto shown = std::find_if(aligned.packets.begin(), aligned.packets.end(),
                                        [&](const AlignedPacket& p) { return p.index == clean; });
        if (shown == aligned.packets.end()) {
            ADD_FAILURE() << "accessory " << c.number << (c.on ? " on" : " off") << " not shown";
            continue;
        }
        EXPECT_EQ(shown->decoded.kind, MM_KIND_ACCESSORY);
        EXPECT_EQ(shown->decoded.accessory, c.number);
    }
}

// A hunt longer than the buffer gives its oldest characters up as noise;
// a double packet alone in it afterwards is judged by what is still held,
// never by the characters given up (clean MM characters that form no
// packet: a pattern of period 7 never repeats at 18).
TEST(StreamAligner, AHuntLongerThanTheBufferJudgesByWhatItHolds) {
    Line line;
    Refresh(&line, 4, DIRECT);
    const uint8_t pattern[7] = {0x3F, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00};
    auto junk = [&](size_t n) {
        std::vector<uint8_t> c(n);
        for (size_t i = 0; i < n; i++) c[i] = pattern[i % 7];
        line.Chars(c.data(), n);
    };
    junk(ALIGN_BUFFER + 1001);
    const uint8_t spike = 0x2A;  // so that the new alignment may fit the old one
    line.Chars(&spike, 1);
    const size_t lone = line.sent.size();
    line.Loco(Speed(12, MM_FORMAT_MM2, 5));
    line.Touch(line.sent[lone].start);  // alone in noise: it may go either way
    junk(5);
    Refresh(&line, 4, DIRECT);
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
    const Score score = Judge(line, aligned);
    EXPECT_EQ(score.phantoms, 0) << score.firstPhantom;
    EXPECT_EQ(score.decodedRight, score.untouched);
    EXPECT_EQ(score.misread, 0);
}

// Wired the other way round the plain reading finds little; --invert reads it.
TEST(StreamAligner, InvertedWiring) {
    Line line;
    Refresh(&line, 8, DIRECT);
    for (LineChar& c : line.chars) c.c ^= 0x3F;
    const std::vector<uint8_t> trace = CutIntoTrace(line.chars);
    const AlignedTrace inverted = AlignTrace(trace, true);
    EXPECT_EQ(inverted.counts.packetChars, inverted.counts.chars);
    EXPECT_EQ(inverted.packets.size(), line.sent.size());
    // Complemented, a locomotive packet is another valid one; the turnouts
    // are what give the plain reading away.
    const AlignedTrace plain = AlignTrace(trace, false);
    EXPECT_LT(plain.counts.packetChars, plain.counts.chars);
    EXPECT_GT(plain.noise.size(), 0u);
    for (const AlignedPacket& p : plain.packets) EXPECT_NE(p.decoded.kind, MM_KIND_ACCESSORY);
}

// A central unit's continuous refresh with faults at random: lost and
// extra characters, spikes, foreign bursts, at several rates and seeds.
TEST(StreamAligner, RandomFaultsInventNothingAndLoseLittle) {
    struct Case {
        const char* name;
        double lose, add, spike, foreign;  // per character
        int leastShare;                    // per cent of the untouched double packets decoded
    };
    const Case cases[] = {
        {"lost characters", 0.0005, 0, 0, 0, 98},
        {"extra characters", 0, 0.001, 0, 0, 98},
        {"spikes", 0, 0, 0.001, 0, 98},
        {"foreign bursts", 0, 0, 0, 0.0005, 98},
        {"everything", 0.0003, 0.0003, 0.0003, 0.0002, 98},
        // A fault every 30 packets: the packets next to one are given up
        // more often, when no strong boundary proved them.
        {"lost characters, often", 0.001, 0, 0, 0, 94},
    };
    for (const Case& c : cases) {
        for (unsigned seed : {1u, 2u, 3u}) {
            Line line;
            line.random.seed(seed);
            Refresh(&line, 150);
            std::mt19937 faults(seed * 977);
            std::uniform_real_distribution<double> unit(0, 1);
            for (uint64_t at = 0; at < line.chars.size(); at++) {
                const double r = unit(faults);
                if (r < c.lose) {
                    line.Drop(at);
                } else if (r < c.lose + c.add) {
                    line.Insert(at, static_cast<uint8_t>(faults() & 0x3F));
                    line.Touch(at);
                    at++;
                } else if (r < c.lose + c.add + c.spike) {
                    line.Set(at, line.chars[at].c ^ static_cast<uint8_t>(1u << faults() % 6));
                } else if (r < c.lose + c.add + c.spike + c.foreign) {
                    Line burst;
                    burst.random.seed(static_cast<unsigned>(at));
                    burst.Foreign(20 + faults() % 80);
                    for (const LineChar& b : burst.chars) {
                        line.Insert(at, b.c);
                        line.Touch(at);
                    }
                    at += burst.chars.size();
                }
            }
            const AlignedTrace aligned = AlignTrace(CutIntoTrace(line.chars), false);
            const Score score = Judge(line, aligned);
            EXPECT_EQ(score.phantoms, 0) << c.name << " seed " << seed << " " << score.firstPhantom;
            EXPECT_EQ(score.misread, 0) << c.name << " seed " << seed;
            EXPECT_GE(score.decodedRight * 100, score.untouched * c.leastShare)
                << c.name << " seed " << seed << ": " << score.decodedRight << " of "
                << score.untouched;
        }
    }
}

// A recording (pty, pelitrax-sim --line --spikes 3 --seed 2 --rate 4
// --count 900, cut to 70 ms around the fault) where the decoder still
// reports a locomotive that was never sent: after a pair of loco 80 whose
// second copy a spike damaged, loco 81's pair is whole at stream index 365,
// and a spike's extra 0x3F follows it at 401.  That 0x3F equals loco 81's
// first character, so the windows at 366 and 384 (loco 81 rotated by one)
// are two identical valid copies, address 2, and the chain from 366 then
// runs on in step with every later packet, while the chain from 365 (in
// step with the packets before the spike) reads loco 255 rotated at 401
// and dies a boundary later.  Both readings explain the stretch with the
// damaged copy and one extra character (at 365 or at 401), so the stretch
// where they overlap must be noise.
TEST(StreamAlignerFixture, AnExtraCharacterEqualToThePacketsFirstMakesNoPhantom) {
    std::ifstream file(PELITRAX_FIXTURES "/spike_rotation.trc", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::vector<uint8_t> trace((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const AlignedTrace aligned = AlignTrace(trace, false);
    const std::set<int> sent = {0, 12, 34, 80, 81, 255};
    for (const AlignedPacket& p : aligned.packets) {
        if (p.decoded.kind != MM_KIND_LOCO) continue;
        EXPECT_TRUE(sent.count(p.decoded.address))
            << "loco " << int(p.decoded.address) << " at stream index " << p.index;
    }
}

// The buffer's bounds.  Every character must land in exactly one event,
// and nothing may be read outside the buffer (a debug build stops at the
// first window outside it).
void ExpectPartition(const AlignedTrace& aligned, uint64_t chars) {
    EXPECT_EQ(aligned.firstGap, ~0ull) << "a character in no event";
    EXPECT_EQ(aligned.accounted, chars);
    EXPECT_EQ(aligned.counts.chars, chars);
}

uint64_t TraceChars(const std::vector<uint8_t>& trace) {
    uint64_t chars = 0;
    for (size_t at = TRACE_HEAD_SIZE; at + TRACE_HEAD_SIZE <= trace.size();) {
        chars += trace[at + 6];
        at += TRACE_HEAD_SIZE + trace[at + 6];
    }
    return chars;
}

// Traces that took the aligner outside its buffer:
// - one locomotive's refresh (MM2 loco 34: its speed packet alternating
//   with F1..F4, each twice as a double packet), 29 cycles, one character
//   lost at 14 654: a dead chain held its units from the start of the
//   trace while the hunt went on, until the buffer overflowed;
// - a generator trace through the fuzzer's line-shaped mutations, read
//   inverted: a confirmed chain looked back at noise that the buffer no
//   longer held.
TEST(StreamAlignerBounds, StoredTracesStayInTheBuffer) {
    for (const char* name : {"one_loco_refresh_lost_char.trc", "hunt_below_buffer.trc"}) {
        std::ifstream file(std::string(PELITRAX_FIXTURES "/") + name, std::ios::binary);
        ASSERT_TRUE(file.good()) << name;
        const std::vector<uint8_t> trace((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        ASSERT_GT(TraceChars(trace), ALIGN_BUFFER) << name;
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::string(name) + (invert ? ", inverted" : ""));
            ExpectPartition(AlignTrace(trace, invert), TraceChars(trace));
        }
    }
}

// Streams in which a unit reads valid at every offset or at many, far
// longer than the buffer, so that the hunt and the held units reach every
// limit: one packet repeated, with characters lost, added or changed now
// and then.
TEST(StreamAlignerBounds, StreamsValidAtEveryOffsetStayInTheBuffer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> period;
        size_t faultEvery;  // characters between faults, 0 none
        int fault;          // 0 lose, 1 add, 2 change
    };
    const std::vector<uint8_t> zeros(36, 0x00);
    std::vector<uint8_t> loco(MM_LOCO_CHARS * 2), accessory(MM_ACCESSORY_CHARS * 2);
    {
        MmLocoCommand command{};
        command.address = 3;
        command.speed = 7;
        MmTrit trits[MM_PACKET_TRITS];
        ASSERT_TRUE(MmEncodeLoco(command, trits));
        MmLocoChars(trits, loco.data());
        std::copy_n(loco.begin(), MM_LOCO_CHARS, loco.begin() + MM_LOCO_CHARS);
        MmAccessoryCommand a;
        ASSERT_TRUE(MmAccessoryByNumber(5, true, true, &a));
        ASSERT_TRUE(MmEncodeAccessory(a, trits));
        MmAccessoryChars(trits, accessory.data());
        std::copy_n(accessory.begin(), MM_ACCESSORY_CHARS, accessory.begin() + MM_ACCESSORY_CHARS);
    }
    const Case cases[] = {
        {"zeros", zeros, 0, 0},
        {"zeros, lost", zeros, 4999, 0},
        {"loco", loco, 0, 0},
        {"loco, lost", loco, 3001, 0},
        {"loco, added", loco, 5003, 1},
        {"loco, changed", loco, 1237, 2},
        {"accessory", accessory, 0, 0},
        {"accessory, lost", accessory, 2003, 0},
        {"accessory, added", accessory, 7001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LineChar> stream;
        double us = 0;
        for (size_t i = 0; stream.size() < 5 * ALIGN_BUFFER; i++) {
            uint8_t ch = c.period[i % c.period.size()];
            if (c.faultEvery && i % c.faultEvery == c.faultEvery - 1) {
                if (c.fault == 0) continue;
                if (c.fault == 1) stream.push_back({0x3F, us += CHAR_US});
                if (c.fault == 2) ch ^= 0x3F;
            }
            stream.push_back({ch, us += CHAR_US});
        }
        ExpectPartition(AlignTrace(CutIntoTrace(stream), false), stream.size());
    }
}

}  // namespace
