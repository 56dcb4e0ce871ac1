// The line model against the facts of the signal: what a UART at 38400 6N1
// makes of MM locomotive and accessory bits, of jitter, spikes, inverted
// wiring and foreign protocols.  The packets are played at many start times
// a fraction of a tick apart, so that every phase of the UART's clock
// against the signal is met.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "tools/mm/mm_encode.h"
#include "tools/sim/line_waveform.h"
#include "tools/sim/uart_model.h"

namespace {

LineWave Wave;  // 4096 segments: outside the stack

std::vector<MmTrit> Trits(const char* letters) {
    std::vector<MmTrit> trits;
    for (const char* p = letters; *p; p++)
        trits.push_back(*p == 'L' ? MM_L : *p == 'H' ? MM_H : *p == 'O' ? MM_O : MM_U);
    return trits;
}

// Everything the UART delivers from the wave written so far.
void FeedAll(UartModel* uart, std::vector<UartChar>* out) {
    static UartChar chars[8192];
    const int n = UartFeed(uart, &Wave, chars, 8192);
    out->insert(out->end(), chars, chars + n);
    LineWaveRestart(&Wave);
}

// `copies` packets of `letters` through one UART, each 5 ms and 97 ns after
// the one before: the characters of each.
std::vector<std::vector<UartChar>> PlayPackets(const char* letters, int64_t bitNs, int64_t jitterNs,
                                               int copies, bool inverted = false,
                                               uint64_t seed = 1) {
    const std::vector<MmTrit> trits = Trits(letters);
    LineWaveInit(&Wave, jitterNs, 0, seed);
    UartModel uart;
    UartInit(&uart, inverted);
    std::vector<std::vector<UartChar>> packets;
    int64_t start = 1000000;
    for (int i = 0; i < copies; i++, start += 5000097) {
        const int64_t end = LineMmPacket(&Wave, trits.data(), start, bitNs);
        LineHold(&Wave, end + 1000000);  // the pause before the next copy
        std::vector<UartChar> chars;
        FeedAll(&uart, &chars);
        packets.push_back(chars);
    }
    return packets;
}

int BitsSet(uint8_t c) {
    return __builtin_popcount(c & 0x3F);
}

TEST(LineModel, LocomotiveBitsReadAsExactly3FOr00) {
    // Every trit pattern, clean and with +-2 us on every edge.
    const char* packets[] = {"HOLHHHLHU", "LLLLLLLLL", "HHHHHHHHH", "OOOOLLLLL", "UUUUOOOOH"};
    for (int64_t jitter : {0, 2000}) {
        for (const char* letters : packets) {
            uint8_t expected[MM_LOCO_CHARS];
            MmLocoChars(Trits(letters).data(), expected);
            for (const std::vector<UartChar>& chars :
                 PlayPackets(letters, LINE_MM_LOCO_BIT_NS, jitter, 200)) {
                ASSERT_EQ(chars.size(), 18u) << letters << " jitter " << jitter;
                for (int i = 0; i < 18; i++) {
                    EXPECT_EQ(chars[i].value, expected[i]) << letters << " char " << i;
                    EXPECT_EQ(chars[i].flags, 0) << letters << " char " << i;
                }
            }
        }
    }
}

TEST(LineModel, AccessoryTritsReadUnderTheMask33) {
    // Two 104 us bits a character: d0-d1 sample the first, d4-d5 the second,
    // d2 and d3 fall near the edges at 91 and 117 us.  d2 is sampled 0.15 us
    // or more after the 91 us edge (it moves with the character's start), so
    // it reads the pause; d3 reads the 117 us edge either way once the bits
    // wander against each other.  Every form reads its trit under 0x33.
    struct Case {
        const char* letters;
        std::set<int> forms;  // all that a trit may give
        int clean;            // the one it gives without jitter
        size_t jittered;      // how many forms +-1 us shows
    } cases[] = {
        {"LLLLLLLLL", {0x3F, 0x37}, 0x3F, 2},
        {"OOOOOOOOO", {0x30, 0x34, 0x38, 0x3C}, 0x3C, 2},
        {"HHHHHHHHH", {0x00, 0x04}, 0x04, 1},
    };
    for (const Case& c : cases) {
        for (int64_t jitter : {0, 1000}) {
            std::set<int> seen;
            for (const std::vector<UartChar>& chars :
                 PlayPackets(c.letters, LINE_MM_ACCESSORY_BIT_NS, jitter, 400)) {
                if (chars.size() != 9) continue;  // a false start, see below
                for (const UartChar& ch : chars) {
                    if (ch.flags) continue;  // an H's stop bit under jitter, see below
                    EXPECT_EQ(c.forms.count(ch.value), 1u) << c.letters << " " << +ch.value;
                    seen.insert(ch.value);
                }
            }
            EXPECT_EQ(seen.size(), jitter ? c.jittered : 1u) << c.letters;
            EXPECT_EQ(seen.count(c.clean), 1u) << c.letters;
        }
    }
}

TEST(LineModel, AccessoryPacketsReadAsTheirTrits) {
    // A 13 us pulse is at the limit of a start bit (7 ticks, 11.4 to 13.02
    // us after the edge): where the first sample comes more than 1.61 us
    // after the edge, about 1 % of the phases, it is a false start, the
    // receiver takes the trit's second pulse for the start, and that copy
    // reads wrong.  Packets of pulses of 91 us only never do.
    struct Case {
        const char* letters;
        int percent;  // copies that read right, at least
    } cases[] = {
        {"OLLLLHLLH", 90},   // accessory 5 green on: decoder 2, output 1
        {"HLLLLLLLH", 90},   // accessory 1 red on
        {"OOOOHOHOH", 100},  // no 13 us pulse at a character's start
    };
    for (const Case& c : cases) {
        const std::vector<MmTrit> trits = Trits(c.letters);
        int right = 0, copies = 0;
        for (const std::vector<UartChar>& chars :
             PlayPackets(c.letters, LINE_MM_ACCESSORY_BIT_NS, 0, 400)) {
            copies++;
            bool ok = chars.size() == 9;
            for (size_t i = 0; ok && i < 9; i++) {
                const int masked = trits[i] == MM_L ? 0x33 : trits[i] == MM_H ? 0x00 : 0x30;
                ok = chars[i].flags == 0 && (chars[i].value & 0x33) == masked;
            }
            right += ok;
        }
        std::printf("%s clean: %d of %d copies read right\n", c.letters, right, copies);
        EXPECT_GE(right * 100, copies * c.percent) << c.letters;
        if (c.percent < 100) {
            EXPECT_LT(right, copies) << c.letters << ": the limit is real";
        }
    }
}

TEST(LineModel, AccessoryHTritsGetFramingErrorsUnderJitter) {
    // An H trit's second pulse ends at 195 us, the stop bit is sampled at
    // 195.3 to 196.9 us: clean it passes, +-1 us on each edge breaks some.
    // The failed stop bit starts an extra character.
    const char* commands[] = {"OLLLLHLLH", "HLLLLLLLH", "HHHHLHHHH", "OLLLLLLLL"};
    for (int64_t jitter : {0, 1000}) {
        int pairs = 0, framed = 0, longer = 0;
        for (const char* letters : commands) {
            const std::vector<std::vector<UartChar>> copies =
                PlayPackets(letters, LINE_MM_ACCESSORY_BIT_NS, jitter, 1000, false, 7);
            for (size_t i = 0; i + 1 < copies.size(); i += 2, pairs++) {
                bool error = false, extra = false;
                for (size_t k = i; k < i + 2; k++) {
                    for (const UartChar& ch : copies[k]) error |= (ch.flags & UART_FRAMING) != 0;
                    extra |= copies[k].size() > 9;
                }
                framed += error;
                longer += extra;
            }
        }
        const double share = static_cast<double>(framed) / pairs;
        std::printf(
            "accessory double packets with a framing error at +-%lld ns: %.1f %% (%d of "
            "%d), with an extra character %.1f %%\n",
            static_cast<long long>(jitter), 100 * share, framed, pairs, 100.0 * longer / pairs);
        if (jitter == 0) {
            EXPECT_EQ(framed, 0);
        } else {
            EXPECT_GT(share, 0.1);
            EXPECT_LT(share, 0.9);  // "OLLLLLLLL" has no H: never broken
            EXPECT_GT(longer, 0);
        }
    }
}

TEST(LineModel, InvertedWiringGivesBreaksAndOtherCharacters) {
    int breaks = 0, framing = 0, other = 0, total = 0;
    for (const std::vector<UartChar>& chars :
         PlayPackets("HOLHHHLHU", LINE_MM_LOCO_BIT_NS, 0, 100, true)) {
        for (const UartChar& ch : chars) {
            total++;
            breaks += (ch.flags & UART_BREAK) != 0;
            framing += (ch.flags & UART_FRAMING) != 0;
            other += ch.value != 0x3F && ch.value != 0x00;
        }
    }
    std::printf("inverted: %d characters, %d breaks, %d framing errors, %d neither 0x3F nor 0x00\n",
                total, breaks, framing, other);
    EXPECT_GT(breaks, 0);
    EXPECT_GT(framing, breaks);
    EXPECT_GT(other, total / 4);
}

// 200 foreign packets 1 ms apart, and their characters.
std::vector<UartChar> Foreign(bool dcc, uint64_t seed) {
    LineWaveInit(&Wave, 0, 0, seed);
    UartModel uart;
    UartInit(&uart, false);
    SimRandom random = {seed};
    std::vector<UartChar> chars;
    int64_t t = 1000000;
    for (int i = 0; i < 200; i++) {
        if (dcc) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(1 + SimRandomBelow(&random, 127)),
                                      static_cast<uint8_t>(0x40 | SimRandomBelow(&random, 64))};
            t = LineDccPacket(&Wave, bytes, 2, t) + 1000000;
        } else {
            uint8_t bits[60];
            for (uint8_t& b : bits) b = static_cast<uint8_t>(SimRandomBelow(&random, 2));
            t = LineMfxBurst(&Wave, bits, 60, t) + 1000000;
        }
        LineHold(&Wave, t);
        FeedAll(&uart, &chars);
    }
    return chars;
}

TEST(LineModel, DccAndMfxGiveMixedCharactersAndFramingErrors) {
    for (bool dcc : {true, false}) {
        const char* name = dcc ? "DCC" : "mfx-like";
        const std::vector<UartChar> chars = Foreign(dcc, 3);
        ASSERT_GT(chars.size(), 1000u) << name;
        size_t mixed = 0, framing = 0, breaks = 0, mm = 0;
        for (const UartChar& ch : chars) {
            mixed += BitsSet(ch.value) >= 2 && BitsSet(ch.value) <= 4;
            framing += (ch.flags & UART_FRAMING) != 0;
            breaks += (ch.flags & UART_BREAK) != 0;
            mm += ch.value == 0x3F || ch.value == 0x00;
        }
        std::printf(
            "%s: %zu characters, %.0f %% with 2 to 4 data bits set, %.0f %% framing "
            "errors, %zu breaks, %.0f %% read 0x3F or 0x00\n",
            name, chars.size(), 100.0 * mixed / chars.size(), 100.0 * framing / chars.size(),
            breaks, 100.0 * mm / chars.size());
        EXPECT_GT(mixed, chars.size() / 2) << name;
        EXPECT_GT(framing, chars.size() / 20) << name;
        EXPECT_LT(mm, chars.size() / 4) << name;
    }
}

TEST(LineModel, SpikesOnAnIdleLine) {
    // A space shorter than 7 ticks (11.4 us) is a false start; a longer one
    // is a start bit and gives a character of its own.
    struct Case {
        int64_t spikeNs;
        size_t chars;
    } cases[] = {{3000, 0}, {10000, 0}, {14000, 1}, {30000, 1}, {60000, 1}};
    for (const Case& c : cases) {
        for (int64_t phase = 0; phase < 1700; phase += 170) {
            LineWaveInit(&Wave, 0, 0, 1);
            UartModel uart;
            UartInit(&uart, false);
            LineSet(&Wave, true, 1000000 + phase);
            LineSet(&Wave, false, 1000000 + phase + c.spikeNs);
            LineHold(&Wave, 2000000);
            std::vector<UartChar> chars;
            FeedAll(&uart, &chars);
            ASSERT_EQ(chars.size(), c.chars) << c.spikeNs << " ns at phase " << phase;
            if (c.chars == 1 && c.spikeNs < 39000) {
                EXPECT_EQ(chars[0].value, 0x3F);
            }
        }
    }
    // Random spikes are laid over the line at the rate asked, reproducibly.
    LineWaveInit(&Wave, 0, 100, 5);
    LineHold(&Wave, 1000000000);
    const long long first = Wave.spikeTotal;
    LineWaveInit(&Wave, 0, 100, 5);
    LineHold(&Wave, 1000000000);
    EXPECT_EQ(Wave.spikeTotal, first);
    EXPECT_GT(first, 70);
    EXPECT_LT(first, 130);
}

TEST(LineModel, BreakIsDeliveredOnceThenTheReceiverWaitsForMark) {
    // Inverted, the idle line is space: one 0x00 with the break flag, not
    // one for every 208 us of it; after a mark pulse it starts anew.
    LineWaveInit(&Wave, 0, 0, 1);
    UartModel uart;
    UartInit(&uart, true);
    LineSet(&Wave, true, 20000000);
    LineSet(&Wave, false, 20026000);
    LineHold(&Wave, 21000000);
    std::vector<UartChar> chars;
    FeedAll(&uart, &chars);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].value, 0x00);
    EXPECT_EQ(chars[0].flags, UART_BREAK | UART_FRAMING);
    EXPECT_LT(chars[0].ns, 1000000);
    EXPECT_EQ(chars[1].flags, UART_BREAK | UART_FRAMING);
    EXPECT_GT(chars[1].ns, 20026000);
}

TEST(LineModel, FeedingInPiecesChangesNothing) {
    // The same wave fed whole and three segments at a time: a piece may end
    // anywhere, inside a character included.
    static LineWave piece;
    const MmTrit trits[9] = {MM_H, MM_O, MM_L, MM_H, MM_H, MM_H, MM_L, MM_H, MM_U};
    std::vector<UartChar> runs[2];
    for (int run = 0; run < 2; run++) {
        LineWaveInit(&Wave, 1500, 300, 9);
        UartModel uart;
        UartInit(&uart, false);
        int64_t t = 0;
        for (int i = 0; i < 100; i++) {
            t = LineMmPacket(&Wave, trits, t + 1250000,
                             i % 2 ? LINE_MM_LOCO_BIT_NS : LINE_MM_ACCESSORY_BIT_NS);
            LineHold(&Wave, t + 500000);
            if (run == 0) {
                FeedAll(&uart, &runs[0]);
                continue;
            }
            piece.startNs = Wave.startNs;
            for (int first = 0; first < Wave.count; first += 3) {
                piece.count = Wave.count - first < 3 ? Wave.count - first : 3;
                for (int k = 0; k < piece.count; k++) piece.seg[k] = Wave.seg[first + k];
                UartChar chars[64];
                const int n = UartFeed(&uart, &piece, chars, 64);
                runs[1].insert(runs[1].end(), chars, chars + n);
                for (int k = 0; k < piece.count; k++) piece.startNs += piece.seg[k].ns;
            }
            LineWaveRestart(&Wave);
        }
    }
    ASSERT_GT(runs[0].size(), 1300u);
    ASSERT_EQ(runs[1].size(), runs[0].size());
    for (size_t i = 0; i < runs[0].size(); i++) {
        EXPECT_EQ(runs[1][i].ns, runs[0][i].ns) << i;
        EXPECT_EQ(runs[1][i].value, runs[0][i].value) << i;
        EXPECT_EQ(runs[1][i].flags, runs[0][i].flags) << i;
    }
}

// The interface and UART variants: an optocoupler's edge asymmetry, the
// UART's clock off, the locomotive characters they give (every phase of
// the UART's clock met over 200 copies).
TEST(LineModel, EdgeAsymmetryAndClockErrorShiftTheLocomotiveAlphabet) {
    struct Case {
        int64_t asymmetryNs;
        int clockPpm;
        uint8_t zero, one;  // what bits 0 and 1 read as
    } cases[] = {
        {0, 0, 0x3F, 0x00},
        {10000, 0, 0x3F, 0x00},       // 36 us of space: mid-bit of data bit 0 still mark
        {17000, 30000, 0x3E, 0x00},   // 43 us: data bit 0 reads space; a bit 1's 199 us
                                      // of space end before the slow clock's stop sample
        {-10000, 0, 0x3F, 0x00},      // 172 us of space: the last data bit still space
        {-10000, 30000, 0x3F, 0x20},  // 172 us, but a 3 % slow clock samples it at 174
    };
    for (const Case& c : cases) {
        const std::vector<MmTrit> trits = Trits("LHLHLHLHL");
        LineWaveInit(&Wave, 0, 0, 1);
        Wave.asymmetryNs = c.asymmetryNs;
        UartModel uart;
        UartInit(&uart, false);
        uart.clockPpm = c.clockPpm;
        std::vector<UartChar> chars;
        int64_t start = 1000000;
        for (int i = 0; i < 200; i++, start += 5000097) {
            LineHold(&Wave,
                     LineMmPacket(&Wave, trits.data(), start, LINE_MM_LOCO_BIT_NS) + 1000000);
            FeedAll(&uart, &chars);
        }
        ASSERT_EQ(chars.size(), 200u * 18) << c.asymmetryNs << " ns, " << c.clockPpm << " ppm";
        for (size_t i = 0; i < chars.size(); i++) {
            const bool one = (i % 18) / 2 % 2 == 1;  // the trits alternate L H
            ASSERT_EQ(chars[i].value, one ? c.one : c.zero)
                << c.asymmetryNs << " ns, " << c.clockPpm << " ppm, char " << i;
        }
    }
}

// Each edge jittered on its own varies the pulse widths; jitter of the
// pulse as a whole keeps them.
TEST(LineModel, EdgeJitterVariesTheWidths) {
    for (bool edgeJitter : {false, true}) {
        LineWaveInit(&Wave, 4000, 0, 3);
        Wave.edgeJitter = edgeJitter;
        const std::vector<MmTrit> trits = Trits("LLLLLLLLL");
        LineHold(&Wave, LineMmPacket(&Wave, trits.data(), 1000000, LINE_MM_LOCO_BIT_NS) + 1000000);
        std::set<int64_t> widths;
        for (int i = 0; i < Wave.count; i++)
            if (Wave.seg[i].high) widths.insert(Wave.seg[i].ns);
        if (edgeJitter)
            EXPECT_GT(widths.size(), 10u);
        else
            EXPECT_EQ(widths, std::set<int64_t>{26000});
    }
}

// A mark glitch of one tick in the middle of a long space: one sample at
// mid-bit reads it whenever it falls on the sample, the majority of three
// never does.
TEST(LineModel, MajoritySamplingIgnoresAOneTickGlitch) {
    for (bool majority : {false, true}) {
        LineWaveInit(&Wave, 0, 0, 1);
        UartModel uart;
        UartInit(&uart, false);
        uart.majority = majority;
        std::vector<UartChar> chars;
        int64_t start = 1000000;
        for (int i = 0; i < 400; i++, start += 1000037) {
            // 182 us of space (a bit 1), with 1.5 us of mark 91 us in.
            LineSetAt(&Wave, true, start);
            LineSetAt(&Wave, false, start + 91000 + (i % 20) * 200);
            LineSetAt(&Wave, true, start + 92500 + (i % 20) * 200);
            LineSetAt(&Wave, false, start + 182000);
            LineHold(&Wave, start + 500000);
            FeedAll(&uart, &chars);
        }
        int glitched = 0;
        for (const UartChar& c : chars) glitched += c.value != 0x00;
        ASSERT_EQ(chars.size(), 400u);
        if (majority)
            EXPECT_EQ(glitched, 0);
        else
            EXPECT_GT(glitched, 20);
    }
}

}  // namespace
