// The encoder against the protocol's worked example, hand-computed packets
// for the MM2 exception codes and the accessory pairs, and the address table
// against its base-3 rule.
#include "tools/mm/mm_encode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string LocoText(const MmLocoCommand& command) {
    MmTrit trits[MM_PACKET_TRITS];
    if (!MmEncodeLoco(command, trits)) return "rejected";
    char text[MM_PACKET_TRITS + 1];
    MmTritsText(trits, text);
    return text;
}

std::string AccessoryText(const MmAccessoryCommand& command) {
    MmTrit trits[MM_PACKET_TRITS];
    if (!MmEncodeAccessory(command, trits)) return "rejected";
    char text[MM_PACKET_TRITS + 1];
    MmTritsText(trits, text);
    return text;
}

MmLocoCommand Mm2Speed(int address, bool f0, int speed, MmDirection direction) {
    return {address, MM_FORMAT_MM2, f0, MM_LOCO_SPEED, speed, direction, 0, false};
}

MmLocoCommand Mm2Function(int address, bool f0, int speed, int function, bool on) {
    return {address, MM_FORMAT_MM2, f0, MM_LOCO_FUNCTION, speed, MM_FORWARD, function, on};
}

// "11 10 00 ..." into UART characters: a 1 bit is a long pulse (0x00).
std::string CharsOfBits(const char* bits) {
    std::string chars;
    for (const char* p = bits; *p; p++)
        if (*p == '0' || *p == '1') chars += static_cast<char>(*p == '1' ? 0x00 : 0x3F);
    return chars;
}

TEST(MmEncode, WorkedExampleLoco34) {
    MmLocoCommand command = Mm2Speed(34, true, 4, MM_REVERSE);
    EXPECT_EQ(LocoText(command), "HOLHHHLHU");

    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeLoco(command, trits));
    uint8_t chars[MM_LOCO_CHARS];
    ASSERT_EQ(MmLocoChars(trits, chars), static_cast<size_t>(MM_LOCO_CHARS));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), MM_LOCO_CHARS),
              CharsOfBits("11 10 00 11 11 11 00 11 01"));

    EXPECT_EQ(LocoText(Mm2Function(34, true, 4, 1, true)),
              "HOLHH"
              "HUOU");
}

TEST(MmEncode, AddressTableEnds) {
    struct Case {
        int address;
        const char* trits;
    } cases[] = {{0, "OOOO"},  {1, "HLLL"},  {34, "HOLH"}, {80, "LLLL"},
                 {81, "ULLL"}, {83, "OUUH"}, {255, "OOOU"}};
    for (const Case& c : cases) {
        MmLocoCommand command = {c.address, MM_FORMAT_MM1, false, MM_LOCO_SPEED,
                                 0,         MM_FORWARD,    0,     false};
        EXPECT_EQ(LocoText(command), std::string(c.trits) + "LLLLL") << c.address;
    }
}

TEST(MmEncode, AddressTableFollowsBase3AndIsOneToOne) {
    for (int address = 1; address <= 79; address++) {
        int value = 0, weight = 1;
        for (int i = 0; i < MM_ADDRESS_TRITS; i++, weight *= 3) {
            const MmTrit t = MmAddressTable[address][i];
            ASSERT_NE(t, MM_U) << address;
            value += weight * (t == MM_L ? 0 : t == MM_H ? 1 : 2);
        }
        EXPECT_EQ(value, address);
    }
    std::set<std::string> seen;
    for (int address = 0; address < MM_ADDRESS_COUNT; address++) {
        MmTrit trits[MM_ADDRESS_TRITS];
        ASSERT_TRUE(MmAddressTrits(address, trits));
        EXPECT_EQ(MmAddressFromTrits(trits), address);
        seen.insert(std::string(reinterpret_cast<char*>(trits), MM_ADDRESS_TRITS));
    }
    // 256 addresses on 4^4 patterns: every pattern names exactly one address.
    EXPECT_EQ(seen.size(), static_cast<size_t>(MM_ADDRESS_COUNT));
}

TEST(MmEncode, Mm2FunctionsAtTheExceptionSpeeds) {
    // Data trits worked out by hand from A B C D (speed code) and E F G H.
    struct Case {
        int function;
        bool on;
        int step;  // speed code = step + 1
        const char* data;
    } cases[] = {
        {1, false, 2, "HOUL"},
        {2, false, 3, "ULHL"},
        {3, false, 5, "UOHL"},
        {4, false, 6, "HOHL"},
        {1, true, 10, "OHLH"},
        {2, true, 11, "LUOH"},
        {3, true, 13, "LHOH"},
        {4, true, 14, "OHOH"},
        // Beside the exceptions: the plain codes.
        {1, true, 4, "HUOU"},
        {1, false, 4, "HUOL"},
        {2, false, 0, "LLUL"},
        {3, true, 0, "LUUU"},
        {4, true, 0, "UUUU"},
        {4, false, 14, "HHHO"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocoText(Mm2Function(1, false, c.step, c.function, c.on)),
                  std::string("HLLLL") + c.data)
            << "F" << c.function << (c.on ? " on" : " off") << " step " << c.step;
    }
}

TEST(MmEncode, NoMm2PacketReadsAsMm1) {
    for (int step = 0; step <= 14; step++) {
        std::string packets[10];
        int n = 0;
        packets[n++] = LocoText(Mm2Speed(5, false, step, MM_FORWARD));
        packets[n++] = LocoText(Mm2Speed(5, false, step, MM_REVERSE));
        for (int f = 1; f <= 4; f++) {
            packets[n++] = LocoText(Mm2Function(5, false, step, f, false));
            packets[n++] = LocoText(Mm2Function(5, false, step, f, true));
        }
        std::set<std::string> distinct;
        for (const std::string& p : packets) {
            ASSERT_EQ(p.size(), 9u) << p;
            EXPECT_NE(p.substr(5).find_first_of("OU"), std::string::npos) << p << " step " << step;
            distinct.insert(p);
        }
        EXPECT_EQ(distinct.size(), 10u) << "step " << step;
    }
}

TEST(MmEncode, Mm2DirectionsAndMm1) {
    // Step 7 = code 8: A B C D = 0 0 0 1.
    EXPECT_EQ(LocoText(Mm2Speed(1, false, 7, MM_FORWARD)),
              "HLLLL"
              "LULO");
    EXPECT_EQ(LocoText(Mm2Speed(1, false, 7, MM_REVERSE)),
              "HLLLL"
              "ULUO");
    EXPECT_EQ(LocoText(Mm2Speed(1, true, 0, MM_FORWARD)),
              "HLLLH"
              "LULU");

    MmLocoCommand mm1 = {12, MM_FORMAT_MM1, false, MM_LOCO_SPEED, 3, MM_FORWARD, 0, false};
    EXPECT_EQ(LocoText(mm1),
              "LHHLL"
              "LLHL");
    mm1.speed = 14;
    mm1.f0 = true;
    EXPECT_EQ(LocoText(mm1),
              "LHHLH"
              "HHHH");
    mm1.kind = MM_LOCO_DIRECTION_CHANGE;
    EXPECT_EQ(LocoText(mm1),
              "LHHLH"
              "HLLL");
}

TEST(MmEncode, IdlePacket) {
    MmTrit trits[MM_PACKET_TRITS];
    MmIdleTrits(trits);
    char text[MM_PACKET_TRITS + 1];
    MmTritsText(trits, text);
    EXPECT_STREQ(text, "OOOOLLLLL");
    uint8_t chars[MM_LOCO_CHARS];
    MmLocoChars(trits, chars);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chars), MM_LOCO_CHARS),
              CharsOfBits("10 10 10 10 00 00 00 00 00"));
}

TEST(MmEncode, AccessoryPairs) {
    struct Case {
        int number;
        bool green, on;
        int decoder, output;
        const char* trits;
    } cases[] = {
        {1, false, true, 1, 0,
         "HLLLL"
         "LLLH"},
        {1, true, true, 1, 1,
         "HLLLL"
         "HLLH"},
        {2, false, true, 1, 2,
         "HLLLL"
         "LHLH"},
        {3, true, false, 1, 5,
         "HLLLL"
         "HLHL"},
        {4, true, true, 1, 7,
         "HLLLL"
         "HHHH"},
        {5, true, true, 2, 1,
         "OLLLL"
         "HLLH"},
        {8, false, false, 2, 6,
         "OLLLL"
         "LHHL"},
        {320, true, true, 80, 7,
         "LLLLL"
         "HHHH"},
        {1020, true, true, 255, 7,
         "OOOUL"
         "HHHH"},
    };
    for (const Case& c : cases) {
        MmAccessoryCommand command;
        ASSERT_TRUE(MmAccessoryByNumber(c.number, c.green, c.on, &command)) << c.number;
        EXPECT_EQ(command.decoder, c.decoder) << c.number;
        EXPECT_EQ(command.output, c.output) << c.number;
        EXPECT_EQ(AccessoryText(command), c.trits) << c.number;
    }

    MmAccessoryCommand command;
    EXPECT_FALSE(MmAccessoryByNumber(0, true, true, &command));
    EXPECT_FALSE(MmAccessoryByNumber(1021, true, true, &command));
}

TEST(MmEncode, AccessoryCharactersOnePerTrit) {
    MmAccessoryCommand command = {83, 2, true};  // OUUH: the extended table's U too
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeAccessory(command, trits));
    uint8_t chars[MM_ACCESSORY_CHARS];
    ASSERT_EQ(MmAccessoryChars(trits, chars), static_cast<size_t>(MM_ACCESSORY_CHARS));
    const uint8_t expected[MM_ACCESSORY_CHARS] = {0x34, 0x07, 0x07, 0x04, 0x37,
                                                  0x37, 0x04, 0x37, 0x04};
    for (int i = 0; i < MM_ACCESSORY_CHARS; i++) EXPECT_EQ(chars[i], expected[i]) << i;

    // Under the mask 0x33 each character reads as its trit's two bits:
    // 0x33 L, 0x00 H, 0x30 O, 0x03 U.
    const uint8_t masked[4] = {0x33, 0x00, 0x30, 0x03};
    for (int t = 0; t < 4; t++) {
        MmTrit all[MM_PACKET_TRITS];
        for (MmTrit& x : all) x = static_cast<MmTrit>(t);
        MmAccessoryChars(all, chars);
        EXPECT_EQ(chars[0] & 0x33, masked[t]) << MmTritLetter(static_cast<MmTrit>(t));
    }
}

TEST(MmEncode, RejectsWhatTheFormatCannotSay) {
    MmLocoCommand ok = Mm2Speed(34, true, 4, MM_REVERSE);
    MmLocoCommand bad[] = {
        Mm2Speed(256, false, 0, MM_FORWARD),
        Mm2Speed(-1, false, 0, MM_FORWARD),
        Mm2Speed(1, false, 15, MM_FORWARD),
        Mm2Function(1, false, 0, 0, true),
        Mm2Function(1, false, 0, 5, true),
        {1, MM_FORMAT_MM1, false, MM_LOCO_FUNCTION, 0, MM_FORWARD, 1, true},
        {1, MM_FORMAT_MM2, false, MM_LOCO_DIRECTION_CHANGE, 0, MM_FORWARD, 0, false},
    };
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeLoco(ok, trits));
    for (const MmLocoCommand& command : bad) {
        MmTrit before[MM_PACKET_TRITS];
        for (int i = 0; i < MM_PACKET_TRITS; i++) before[i] = trits[i];
        EXPECT_FALSE(MmEncodeLoco(command, trits));
        for (int i = 0; i < MM_PACKET_TRITS; i++) EXPECT_EQ(trits[i], before[i]);
    }
    EXPECT_EQ(AccessoryText({256, 0, true}), "rejected");
    EXPECT_EQ(AccessoryText({1, 8, true}), "rejected");
    EXPECT_EQ(AccessoryText({1, -1, true}), "rejected");
}

}  // namespace
