// The decoder against the encoder of tools/mm: every command the encoder can
// build must decode as itself, from clean and from noisy characters, with
// the interface wired either way; and records that are no command must say so.
#include "tools/mm/mm_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/mm/mm_encode.h"

namespace {

struct Record {
    uint8_t chars[MM_RECORD_CHARS];
};

Record LocoRecord(const MmLocoCommand& command) {
    MmTrit trits[MM_PACKET_TRITS];
    EXPECT_TRUE(MmEncodeLoco(command, trits));
    Record r;
    MmLocoChars(trits, r.chars);
    return r;
}

Record AccessoryRecord(const MmTrit trits[MM_PACKET_TRITS]) {
    Record r;
    MmAccessoryChars(trits, r.chars);
    std::memcpy(r.chars + MM_ACCESSORY_CHARS, r.chars, MM_ACCESSORY_CHARS);
    return r;
}

MmDecoded Decode(const Record& r, bool invert = false) {
    MmDecoded d;
    MmDecodeRecord(r.chars, MM_RECORD_CHARS, invert, &d);
    return d;
}

bool SameCommand(const MmDecoded& a, const MmDecoded& b) {
    return a.kind == b.kind && a.format == b.format && a.address == b.address && a.f0 == b.f0 &&
           a.speed == b.speed && a.direction == b.direction && a.functionMask == b.functionMask &&
           a.functionState == b.functionState && a.reason == b.reason && a.unclear == b.unclear;
}

MmLocoCommand Loco(int address, MmFormat format, MmLocoKind kind, int speed) {
    MmLocoCommand c{};
    c.address = address;
    c.format = format;
    c.kind = kind;
    c.speed = speed;
    return c;
}

TEST(MmDecode, WorkedExampleLoco34ReverseStep4) {
    // Trits H O L H H H L H U: bits 11 10 00 11 11 11 00 11 01.
    const char* bits = "111000111111001101";
    Record r;
    for (int i = 0; i < 18; i++) r.chars[i] = bits[i] == '1' ? 0x00 : 0x3F;
    const MmDecoded d = Decode(r);
    EXPECT_EQ(d.kind, MM_KIND_LOCO);
    EXPECT_EQ(d.format, MM_FORMAT_MM2);
    EXPECT_EQ(d.address, 34);
    EXPECT_EQ(d.f0, 1);
    EXPECT_EQ(d.direction, MM_DIR_REVERSE);
    EXPECT_EQ(d.speed, 4);
    EXPECT_EQ(d.functionMask, 0);
    // With F1 on instead of the direction the last trits are H U O U.
    const char* f1 = "111000111111011001";
    for (int i = 0; i < 18; i++) r.chars[i] = f1[i] == '1' ? 0x00 : 0x3F;
    const MmDecoded e = Decode(r);
    EXPECT_EQ(e.kind, MM_KIND_LOCO);
    EXPECT_EQ(e.direction, MM_DIR_NONE);
    EXPECT_EQ(e.functionMask, 1);
    EXPECT_EQ(e.functionState, 1);
    EXPECT_EQ(e.speed, 4);
}

TEST(MmDecode, EveryAddressBothFormats) {
    for (int address = 0; address < MM_ADDRESS_COUNT; address++) {
        for (MmFormat format : {MM_FORMAT_MM1, MM_FORMAT_MM2}) {
            MmLocoCommand c = Loco(address, format, MM_LOCO_SPEED, 5);
            c.f0 = true;
            c.direction = MM_FORWARD;
            const MmDecoded d = Decode(LocoRecord(c));
            ASSERT_EQ(d.kind, MM_KIND_LOCO) << address;
            EXPECT_EQ(d.address, address);
            EXPECT_EQ(d.format, format) << address;
        }
    }
}

TEST(MmDecode, Mm1SpeedsStopAndDirectionChange) {
    for (int speed = 0; speed <= 14; speed++) {
        for (int address : {1, 80, 81, 255}) {
            MmLocoCommand c = Loco(address, MM_FORMAT_MM1, MM_LOCO_SPEED, speed);
            c.f0 = speed & 1;
            const MmDecoded d = Decode(LocoRecord(c));
            ASSERT_EQ(d.kind, MM_KIND_LOCO);
            EXPECT_EQ(d.format, MM_FORMAT_MM1);
            EXPECT_EQ(d.speed, speed);
            EXPECT_EQ(d.f0, speed & 1);
            EXPECT_EQ(d.direction, MM_DIR_NONE);
        }
    }
    const MmDecoded change =
        Decode(LocoRecord(Loco(7, MM_FORMAT_MM1, MM_LOCO_DIRECTION_CHANGE, 0)));
    EXPECT_EQ(change.kind, MM_KIND_LOCO);
    EXPECT_EQ(change.direction, MM_DIR_CHANGE);
    EXPECT_EQ(change.speed, MM_SPEED_NONE);
}

TEST(MmDecode, Mm2DirectionAtEverySpeed) {
    for (int speed = 0; speed <= 14; speed++) {
        for (MmDirection dir : {MM_FORWARD, MM_REVERSE}) {
            MmLocoCommand c = Loco(80, MM_FORMAT_MM2, MM_LOCO_SPEED, speed);
            c.direction = dir;
            const MmDecoded d = Decode(LocoRecord(c));
            ASSERT_EQ(d.kind, MM_KIND_LOCO) << speed;
            EXPECT_EQ(d.format, MM_FORMAT_MM2);
            EXPECT_EQ(d.speed, speed);
            EXPECT_EQ(d.direction, dir == MM_FORWARD ? MM_DIR_FORWARD : MM_DIR_REVERSE);
            EXPECT_EQ(d.functionMask, 0);
        }
    }
}

// F1..F4 on and off at every speed, which includes the eight exception
// codes (off at speed codes 3 4 6 7, on at 11 12 14 15).
TEST(MmDecode, Mm2FunctionsAtEverySpeedIncludingExceptionCodes) {
    int exceptions = 0;
    for (int speed = 0; speed <= 14; speed++) {
        for (int function = 1; function <= 4; function++) {
            for (bool on : {false, true}) {
                MmLocoCommand c = Loco(0, MM_FORMAT_MM2, MM_LOCO_FUNCTION, speed);
                c.function = function;
                c.functionOn = on;
                MmTrit trits[MM_PACKET_TRITS];
                ASSERT_TRUE(MmEncodeLoco(c, trits));
                // E F G = 1 0 1 / 0 1 0 with H = D marks an exception packet.
                const int e = trits[5] == MM_H || trits[5] == MM_U;
                const int f = trits[6] == MM_H || trits[6] == MM_U;
                const int g = trits[7] == MM_H || trits[7] == MM_U;
                if (e != f && f != g) exceptions++;
                const MmDecoded d = Decode(LocoRecord(c));
                ASSERT_EQ(d.kind, MM_KIND_LOCO) << speed << " F" << function << " " << on;
                EXPECT_EQ(d.format, MM_FORMAT_MM2);
                EXPECT_EQ(d.speed, speed);
                EXPECT_EQ(d.direction, MM_DIR_NONE);
                EXPECT_EQ(d.functionMask, 1 << (function - 1));
                EXPECT_EQ(d.functionState, on ? 1 << (function - 1) : 0)
                    << speed << " F" << function;
            }
        }
    }
    EXPECT_EQ(exceptions, 8);
}

TEST(MmDecode, IdleAndItsNeighbours) {
    MmTrit trits[MM_PACKET_TRITS];
    MmIdleTrits(trits);
    Record r;
    MmLocoChars(trits, r.chars);
    EXPECT_EQ(Decode(r).kind, MM_KIND_IDLE);
    // Address 0 with the light on, or at a speed, is a locomotive command.
    MmLocoCommand c = Loco(0, MM_FORMAT_MM1, MM_LOCO_SPEED, 0);
    c.f0 = true;
    EXPECT_EQ(Decode(LocoRecord(c)).kind, MM_KIND_LOCO);
    c.f0 = false;
    c.speed = 1;
    EXPECT_EQ(Decode(LocoRecord(c)).kind, MM_KIND_LOCO);
}

TEST(MmDecode, AccessoriesEveryNumberColourAndState) {
    for (int number = 1; number <= 1020; number += 13) {
        for (bool green : {false, true}) {
            for (bool on : {false, true}) {
                MmAccessoryCommand a;
                ASSERT_TRUE(MmAccessoryByNumber(number, green, on, &a));
                MmTrit trits[MM_PACKET_TRITS];
                ASSERT_TRUE(MmEncodeAccessory(a, trits));
                const MmDecoded d = Decode(AccessoryRecord(trits));
                ASSERT_EQ(d.kind, MM_KIND_ACCESSORY) << number;
                EXPECT_EQ(d.accessory, number);
                EXPECT_EQ(d.address, a.decoder);
                EXPECT_EQ(d.output, a.output);
                EXPECT_EQ(d.output & 1, green ? 1 : 0);
                EXPECT_EQ(d.on, on ? 1 : 0);
                EXPECT_EQ(d.halvesDiffer, 0);
            }
        }
    }
    // Decoder 0 (trits OOOO) has outputs but no keyboard number.
    MmAccessoryCommand zero{0, 3, true};
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeAccessory(zero, trits));
    const MmDecoded d = Decode(AccessoryRecord(trits));
    EXPECT_EQ(d.kind, MM_KIND_ACCESSORY);
    EXPECT_EQ(d.address, 0);
    EXPECT_EQ(d.accessory, 0);
    EXPECT_EQ(d.output, 3);
}

TEST(MmDecode, OldFunctionDecoderAndRealAccessorySignal) {
    // T5 = H, T6..T9 = F1..F4: H L H H.
    MmTrit trits[MM_PACKET_TRITS];
    MmAddressTrits(12, trits);
    const MmTrit tail[5] = {MM_H, MM_H, MM_L, MM_H, MM_H};
    std::memcpy(trits + 4, tail, sizeof tail);
    const MmDecoded d = Decode(AccessoryRecord(trits));
    EXPECT_EQ(d.kind, MM_KIND_FUNCTION);
    EXPECT_EQ(d.address, 12);
    EXPECT_EQ(d.functionMask, 0x0F);
    EXPECT_EQ(d.functionState, 0x0D);

    // A real 104 µs signal, d2-d3 on the edge: 0x33 L, 0x00 H, 0x30 O, 0x03 U.
    const uint8_t half[9] = {0x00, 0x30, 0x33, 0x00, 0x33, 0x00, 0x33, 0x00, 0x00};
    Record r;
    std::memcpy(r.chars, half, 9);
    std::memcpy(r.chars + 9, half, 9);
    const MmDecoded real = Decode(r);
    ASSERT_EQ(real.kind, MM_KIND_ACCESSORY);
    EXPECT_EQ(real.address, 34);  // H O L H
    EXPECT_EQ(real.output, 5);
    EXPECT_EQ(real.on, 1);
}

TEST(MmDecode, AccessoryHalvesThatDifferAreAMismatch) {
    MmAccessoryCommand a;
    MmAccessoryByNumber(17, true, true, &a);
    MmTrit trits[MM_PACKET_TRITS];
    MmEncodeAccessory(a, trits);
    Record r = AccessoryRecord(trits);
    r.chars[9 + 8] = MM_ACC_CHAR_L;  // second copy: switch off
    const MmDecoded d = Decode(r);
    EXPECT_EQ(d.kind, MM_KIND_ACCESSORY);
    EXPECT_EQ(d.accessory, 17);
    EXPECT_EQ(d.on, 1);  // the first copy
    EXPECT_EQ(d.halvesDiffer, 1);
}

// Whether a record is an accessory double packet or a locomotive packet
// with noise: characters that read under the mask 0x33 are no evidence on
// their own (0x3F and 0x00 do too), only most of each half being in the
// accessory form is.
TEST(MmDecode, AccessoryFormNeedsMostCharactersOfEachHalf) {
    // The worked example, locomotive 34 F0 on reverse step 4.
    const char* example = "111000111111001101";
    MmAccessoryCommand a;
    ASSERT_TRUE(MmAccessoryByNumber(1, false, true, &a));  // decoder 1 (H L L L) red on
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeAccessory(a, trits));
    const Record onlyLH = AccessoryRecord(trits);  // only 0x37 and 0x04

    struct Case {
        const char* name;
        Record record;
        MmRecordKind kind;
        int unclear;
        int halvesDiffer;
    };
    std::vector<Case> cases;
    for (int at : {0, 9, 17}) {
        for (uint8_t ch : {uint8_t{0x38}, uint8_t{0x34}, uint8_t{0x0B}, uint8_t{0x07}}) {
            Case c{"loco 34 with one unclear character", {}, MM_KIND_INVALID, 1, 0};
            for (int i = 0; i < 18; i++) c.record.chars[i] = example[i] == '1' ? 0x00 : 0x3F;
            c.record.chars[at] = ch;
            cases.push_back(c);
        }
    }
    Case differ{"accessory of L and H only, copies differ", onlyLH, MM_KIND_ACCESSORY, 0, 1};
    differ.record.chars[9 + 8] = MM_ACC_CHAR_L;  // second copy: off
    cases.push_back(differ);
    cases.push_back({"accessory of L and H only", onlyLH, MM_KIND_ACCESSORY, 0, 0});

    for (const Case& c : cases) {
        std::string chars;
        for (uint8_t ch : c.record.chars) chars += std::to_string(ch) + " ";
        const MmDecoded d = Decode(c.record);
        EXPECT_STREQ(MmKindName(d.kind), MmKindName(c.kind)) << c.name << ": " << chars;
        EXPECT_EQ(int{d.unclear}, c.unclear) << c.name << ": " << chars;
        EXPECT_EQ(int{d.halvesDiffer}, c.halvesDiffer) << c.name << ": " << chars;
        if (c.kind == MM_KIND_INVALID) {
            EXPECT_EQ(d.reason, MM_REASON_UNCLEAR) << chars;
        } else {
            EXPECT_EQ(d.accessory, 1) << c.name;
            EXPECT_EQ(d.on, 1) << c.name;  // the first copy
        }
    }
}

TEST(MmDecode, OnlyLocoCharactersAreAlwaysALocoPacket) {
    // Address 80 (LLLL), F0 off, stop: 18 x 0x3F, two equal halves.
    Record r;
    std::memset(r.chars, 0x3F, sizeof r.chars);
    const MmDecoded d = Decode(r);
    EXPECT_EQ(d.kind, MM_KIND_LOCO);
    EXPECT_EQ(d.address, 80);
    EXPECT_EQ(d.speed, 0);
}

TEST(MmDecode, InvertedWiring) {
    MmLocoCommand c = Loco(255, MM_FORMAT_MM2, MM_LOCO_FUNCTION, 2);  // speed code 3
    c.function = 1;  // F1 off at code 3: an exception packet
    Record r = LocoRecord(c);
    for (uint8_t& ch : r.chars) ch ^= 0x3F;
    const MmDecoded d = Decode(r, true);
    EXPECT_EQ(d.kind, MM_KIND_LOCO);
    EXPECT_EQ(d.address, 255);
    EXPECT_EQ(d.functionMask, 1);
    EXPECT_EQ(d.functionState, 0);
    // The same record without --invert reads as something else entirely.
    EXPECT_NE(Decode(r, false).address, 255);

    MmAccessoryCommand a;
    MmAccessoryByNumber(5, false, true, &a);
    MmTrit trits[MM_PACKET_TRITS];
    MmEncodeAccessory(a, trits);
    Record acc = AccessoryRecord(trits);
    for (uint8_t& ch : acc.chars) ch ^= 0x3F;
    const MmDecoded e = Decode(acc, true);
    EXPECT_EQ(e.kind, MM_KIND_ACCESSORY);
    EXPECT_EQ(e.accessory, 5);
}

// Random commands as random bit patterns: flipping one or two data bits of
// any character changes nothing (this also runs the character-by-character
// path against the word-wise one), three flipped bits make it unclear.
TEST(MmDecode, NoiseToleranceAgreesWithCleanReading) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; round++) {
        Record clean;
        const uint32_t bits = random() & 0x3FFFF;
        for (int i = 0; i < 18; i++) clean.chars[i] = bits >> i & 1 ? 0x00 : 0x3F;
        const MmDecoded expected = Decode(clean);
        Record noisy = clean;
        const int at = static_cast<int>(random() % 18);
        const int flips = 1 + static_cast<int>(random() % 2);
        for (int f = 0; f < flips; f++)
            noisy.chars[at] ^= static_cast<uint8_t>(1u << (random() % 6));
        if (noisy.chars[at] == clean.chars[at]) continue;
        const MmDecoded got = Decode(noisy);
        ASSERT_TRUE(SameCommand(got, expected))
            << "bits " << bits << " char " << at << " = " << int(noisy.chars[at]);
    }
    Record r;
    for (int i = 0; i < 18; i++) r.chars[i] = i & 1 ? 0x00 : 0x3F;
    r.chars[4] = 0x07;   // three bits set: neither
    r.chars[11] = 0x38;  // neither
    r.chars[12] = 0x40;  // a bit a 6-bit UART never delivers
    const MmDecoded d = Decode(r);
    EXPECT_EQ(d.kind, MM_KIND_INVALID);
    EXPECT_EQ(d.reason, MM_REASON_UNCLEAR);
    EXPECT_EQ(d.unclear, 3);
}

TEST(MmDecode, InvalidAndPartialRecords) {
    struct Case {
        const char* bits;  // 18 bits, '1' = 0x00
        MmReason reason;
    };
    // Address 1 (HLLL), F0 off, then T6..T9 as bits A E B F C G D H.
    const Case cases[] = {
        {"110000000010000000", MM_REASON_MM2_CODE1},      // code 1, E = 0: MM2
        {"110000000000000001", MM_REASON_MM2_DATA},       // E F G = 0 0 0, H = 1
        {"110000000001000000", MM_REASON_MM2_DATA},       // E F G = 1 0 0
        {"110000000001000100", MM_REASON_MM2_EXCEPTION},  // 1 0 1, H = D = 0 at code 0
        {"110000000010010011", MM_REASON_MM2_EXCEPTION},  // 0 1 0, H = D = 1 at code 9
    };
    for (const Case& c : cases) {
        Record r;
        for (int i = 0; i < 18; i++) r.chars[i] = c.bits[i] == '1' ? 0x00 : 0x3F;
        const MmDecoded d = Decode(r);
        EXPECT_EQ(d.kind, MM_KIND_INVALID) << c.bits;
        EXPECT_EQ(d.reason, c.reason) << c.bits;
        EXPECT_STRNE(MmReasonText(d.reason), "");
    }
    // Accessory form with an O among the output trits.
    MmTrit trits[MM_PACKET_TRITS];
    MmEncodeAccessory(MmAccessoryCommand{3, 1, true}, trits);
    trits[6] = MM_O;
    EXPECT_EQ(Decode(AccessoryRecord(trits)).reason, MM_REASON_ACCESSORY_DATA);

    MmDecoded d;
    const uint8_t nine[9] = {0x3F, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x3F};
    MmDecodeRecord(nine, 9, false, &d);
    EXPECT_EQ(d.kind, MM_KIND_PARTIAL);
}

}  // namespace
