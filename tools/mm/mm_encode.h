// Märklin-Motorola packets: commands into trits, trits into the characters a
// UART at 38400 bit/s, 6N1 receives (or, driving the track, sends).
//
// A packet is 9 trits, a trit two bits: L = 0 0, H = 1 1, O = 1 0, U = 0 1.
// T1..T4 carry the address from a fixed table (0..80 base 3, 81..255 the
// extended table), T5 the function F0 (locomotives) or L (accessories),
// T6..T9 the data.  One UART character spans 8 bit times = 208 µs, which is
// one locomotive bit: a short pulse (bit 0) reads as 0x3F, a long pulse
// (bit 1) as 0x00, so a locomotive packet is exactly 18 characters.
// Accessory bits are half as long; they are sent one character per trit,
// each character holding the trit's two 104 µs bits as two pulses (L 0x37,
// H 0x04, O 0x34, U 0x07), so an accessory packet is 9 characters.
// Every packet goes on the track twice in a row (a double packet): the
// caller sends the characters of one packet two times.
//
//   MmAddressTrits      the 4 address trits of an address 0..255
//   MmAddressFromTrits  the address that 4 trits name
//   MmEncodeLoco        a locomotive command into its 9 trits
//   MmEncodeAccessory   an accessory command into its 9 trits
//   MmIdleTrits         the idle packet (address 0, F0 off, stop: OOOO L LLLL)
//   MmAccessoryByNumber accessory number 1..1020 + red/green into decoder/output
//   MmLocoChars         9 trits into the 18 characters of a locomotive packet
//   MmAccessoryChars    9 trits into the 9 characters of an accessory packet
//   MmTritBit           bit 0 (first) or 1 (second) of a trit, for the waveform
//   MmTritLetter/MmTritsText   trits as the letters L H O U, for logs and tests
#pragma once

#include <cstddef>
#include <cstdint>

enum MmTrit : uint8_t { MM_L = 0, MM_H = 1, MM_O = 2, MM_U = 3 };

constexpr int MM_ADDRESS_COUNT = 256;
constexpr int MM_ADDRESS_TRITS = 4;
constexpr int MM_PACKET_TRITS = 9;
constexpr int MM_LOCO_CHARS = 18;      // one character per bit
constexpr int MM_ACCESSORY_CHARS = 9;  // one character per trit

// Locomotive bits as the UART sees them.
constexpr uint8_t MM_CHAR_BIT0 = 0x3F;  // 26 µs pulse: start bit only
constexpr uint8_t MM_CHAR_BIT1 = 0x00;  // 182 µs pulse: start bit and all six data bits

// Accessory trits, one character each: two 26 µs or 78 µs pulses.
constexpr uint8_t MM_ACC_CHAR_L = 0x37;
constexpr uint8_t MM_ACC_CHAR_H = 0x04;
constexpr uint8_t MM_ACC_CHAR_O = 0x34;
constexpr uint8_t MM_ACC_CHAR_U = 0x07;  // by the same construction; no generator needs it below 81

// Packet timing on the track, in microseconds.
constexpr int MM_LOCO_PACKET_US = 3744;       // 18 bits of 208 µs
constexpr int MM_LOCO_COPY_GAP_US = 1250;     // between the two copies, about 6 bit times
constexpr int MM_LOCO_PAIR_GAP_US = 4200;     // after the pair; pair and gaps about 12.9 ms
constexpr int MM_ACCESSORY_PACKET_US = 1872;  // 18 bits of 104 µs
constexpr int MM_ACCESSORY_COPY_GAP_US = 625;
constexpr int MM_ACCESSORY_PAIR_GAP_US = 2100;

enum MmFormat : uint8_t { MM_FORMAT_MM1, MM_FORMAT_MM2 };

enum MmLocoKind : uint8_t {
    MM_LOCO_SPEED,             // speed step; MM2 also its absolute direction
    MM_LOCO_DIRECTION_CHANGE,  // MM1 only: speed code 1
    MM_LOCO_FUNCTION,          // MM2 only: F1..F4 on or off, with the speed step
};

enum MmDirection : uint8_t { MM_FORWARD, MM_REVERSE };

struct MmLocoCommand {
    int address;  // 0..255
    MmFormat format;
    bool f0;  // the light
    MmLocoKind kind;
    int speed;              // speed step 0 (stop) .. 14; ignored for a direction change
    MmDirection direction;  // MM2 speed packets only
    int function;           // 1..4, MM_LOCO_FUNCTION only
    bool functionOn;
};

struct MmAccessoryCommand {
    int decoder;  // decoder address 0..255, same table as the locomotives
    int output;   // 0..7: 2 x pair + 1 for green, + 0 for red
    bool on;      // coil switched on or off
};

// The address table; row n holds the trits T1..T4 of address n.
extern const MmTrit MmAddressTable[MM_ADDRESS_COUNT][MM_ADDRESS_TRITS];

// Copies the 4 address trits of `address`; false when it is outside 0..255.
bool MmAddressTrits(int address, MmTrit trits[MM_ADDRESS_TRITS]);

// The address 0..255 that T1..T4 name; the table uses all 256 patterns, so
// only a trit value outside L H O U gives -1.
int MmAddressFromTrits(const MmTrit trits[MM_ADDRESS_TRITS]);

// Encodes a locomotive command; false (trits untouched) when a field is out
// of range or the kind does not exist in that format.
bool MmEncodeLoco(const MmLocoCommand& command, MmTrit trits[MM_PACKET_TRITS]);

// Encodes an accessory command; false when decoder or output is out of range.
bool MmEncodeAccessory(const MmAccessoryCommand& command, MmTrit trits[MM_PACKET_TRITS]);

// The idle packet: address 0, F0 off, speed 0.
void MmIdleTrits(MmTrit trits[MM_PACKET_TRITS]);

// Accessory number `number` (1-based, as on a keyboard; four per decoder)
// with its red or green output; false outside 1..1020.
bool MmAccessoryByNumber(int number, bool green, bool on, MmAccessoryCommand* command);

// The UART characters of one packet copy; return the count written
// (MM_LOCO_CHARS or MM_ACCESSORY_CHARS).
size_t MmLocoChars(const MmTrit trits[MM_PACKET_TRITS], uint8_t chars[MM_LOCO_CHARS]);
size_t MmAccessoryChars(const MmTrit trits[MM_PACKET_TRITS], uint8_t chars[MM_ACCESSORY_CHARS]);

// The first (`which` 0) or second (1) bit of `trit`: L = 0 0, H = 1 1, O = 1 0, U = 0 1.
int MmTritBit(MmTrit trit, int which);

// 'L', 'H', 'O' or 'U'.
char MmTritLetter(MmTrit trit);

// The 9 trits as letters, zero-terminated: "HOLHHHLHU".
void MmTritsText(const MmTrit trits[MM_PACKET_TRITS], char text[MM_PACKET_TRITS + 1]);
