// Decoded commands for the tests of the views, made the way the line makes
// them: a command through the encoder into characters, then the decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "tools/mm/mm_decode.h"
#include "tools/mm/mm_encode.h"

namespace decoded {

inline MmDecoded FromLocoCommand(const MmLocoCommand& command) {
    MmTrit trits[MM_PACKET_TRITS];
    EXPECT_TRUE(MmEncodeLoco(command, trits));
    uint8_t chars[MM_LOCO_CHARS];
    MmLocoChars(trits, chars);
    MmDecoded d;
    MmDecodeRecord(chars, sizeof chars, false, &d);
    EXPECT_EQ(d.kind, MM_KIND_LOCO);
    return d;
}

inline MmLocoCommand SpeedCommand(int address, int step, MmDirection direction, bool f0 = true,
                                  MmFormat format = MM_FORMAT_MM2) {
    MmLocoCommand c{};
    c.address = address;
    c.format = format;
    c.f0 = f0;
    c.kind = MM_LOCO_SPEED;
    c.speed = step;
    c.direction = direction;
    return c;
}

inline MmDecoded Speed(int address, int step, MmDirection direction, bool f0 = true,
                       MmFormat format = MM_FORMAT_MM2) {
    return FromLocoCommand(SpeedCommand(address, step, direction, f0, format));
}

inline MmDecoded Function(int address, int step, int function, bool on, bool f0 = true) {
    MmLocoCommand c{};
    c.address = address;
    c.format = MM_FORMAT_MM2;
    c.f0 = f0;
    c.kind = MM_LOCO_FUNCTION;
    c.speed = step;
    c.function = function;
    c.functionOn = on;
    return FromLocoCommand(c);
}

inline MmDecoded Turn(int address) {
    MmLocoCommand c{};
    c.address = address;
    c.format = MM_FORMAT_MM1;
    c.kind = MM_LOCO_DIRECTION_CHANGE;
    return FromLocoCommand(c);
}

// The 18 characters of an accessory double packet, both halves alike.
inline void AccessoryChars(int number, bool green, bool on, uint8_t chars[18]) {
    MmAccessoryCommand a;
    EXPECT_TRUE(MmAccessoryByNumber(number, green, on, &a));
    MmTrit trits[MM_PACKET_TRITS];
    MmEncodeAccessory(a, trits);
    MmAccessoryChars(trits, chars);
    std::memcpy(chars + MM_ACCESSORY_CHARS, chars, MM_ACCESSORY_CHARS);
}

inline MmDecoded Accessory(int number, bool green, bool on) {
    uint8_t chars[18];
    AccessoryChars(number, green, on, chars);
    MmDecoded d;
    MmDecodeRecord(chars, sizeof chars, false, &d);
    EXPECT_EQ(d.kind, MM_KIND_ACCESSORY);
    return d;
}

}  // namespace decoded
