// Märklin-Motorola decoding: the characters of one trace record into the
// command they carry.
//
// How a record is read:
// - A locomotive bit spans one UART character (208 µs at 38400 bit/s, 6N1):
//   a short pulse reads as 0x3F (bit 0), a long one as 0x00 (bit 1).  A
//   character with at least four of its six data bits set counts as 0x3F, one
//   with at most two as 0x00: a bit or two of noise per character is
//   tolerated.  Three set bits, or a bit above the six data bits, make the
//   character unclear; a record with an unclear character is invalid.
// - Two bits make a trit (L 00, H 11, O 10, U 01), 18 characters 9 trits:
//   T1..T4 the address, T5 F0, T6..T9 the data (MM1 or MM2).
// - Accessory and old function decoder bits are half as long; their packets
//   arrive one character per trit, both bits of the trit in it: data bits
//   d0-d1 sample the first bit, d4-d5 the second, d2-d3 fall on the edge in
//   between (mask 0x33: 0x33 L, 0x00 H, 0x30 O, 0x03 U; the generators'
//   0x37, 0x04, 0x34 read the same).  A double packet is then 18 characters.
//   An 18-character record is read as an accessory double packet when every
//   character reads as a trit under the mask and at least four characters of
//   each 9-character half are neither 0x3F nor 0x00 (those two read under
//   the mask as well, so a locomotive packet with a noisy character or two
//   stays a locomotive packet, valid or invalid; a record of only 0x3F and
//   0x00 is always one).  If the two halves of an accessory double packet
//   differ, its copies mismatch; the first half is decoded.
// - Records of fewer than 18 characters are partial and not decoded.
// - `invert` complements the six data bits of every character first, for an
//   interface wired the other way round.
//
//   MmDecodeRecord    one record's characters into an MmDecoded
//   MmExactLocoChars  whether 18 characters are all exactly 0x3F or 0x00
//   MmExactLocoBits   the same, with the 18 bits they carry
//   MmDecodeLocoBits  a locomotive packet from its 18 bits
//   MmDecodeExactLoco 18 characters of exactly 0x3F/0x00 as a locomotive packet
//   MmDecodeAccessoryCopy  9 characters read as trits under the mask 0x33
//   MmKindName        "loco", "accessory", ... as the output names the kinds
//   MmReasonText      why a record is invalid, in words
//   MmDirectionName   "forward", "reverse", "change"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum MmRecordKind : uint8_t {
    MM_KIND_LOCO,
    MM_KIND_ACCESSORY,
    MM_KIND_FUNCTION,  // old function decoder: T5 = H, T6..T9 = F1..F4
    MM_KIND_IDLE,
    MM_KIND_INVALID,
    MM_KIND_PARTIAL,
    MM_KIND_NOISE,  // never a record's kind: what the stream decoder could not read
    MM_KIND_COUNT
};

enum MmDecodedDirection : uint8_t {
    MM_DIR_NONE,     // the packet carries none (MM1 speed, MM2 function packet)
    MM_DIR_FORWARD,  // MM2
    MM_DIR_REVERSE,  // MM2
    MM_DIR_CHANGE,   // MM1 speed code 1
};

enum MmReason : uint8_t {
    MM_REASON_NONE,
    MM_REASON_UNCLEAR,         // a character is neither 0x3F-like nor 0x00-like
    MM_REASON_MM2_CODE1,       // speed code 1 exists in MM1 only
    MM_REASON_MM2_DATA,        // E F G H name nothing (E F G = 0 0 0 or 1 0 0)
    MM_REASON_MM2_EXCEPTION,   // an exception code at a speed where none is needed
    MM_REASON_ACCESSORY_DATA,  // an accessory data trit is O or U
    MM_REASON_ACCESSORY_T5,    // accessory form with T5 = O or U
    MM_REASON_COUNT
};

constexpr size_t MM_RECORD_CHARS = 18;
constexpr int MM_F0_HALF_STEP = -1;  // T5 is O or U: the 28-step variant's half step
constexpr int MM_SPEED_NONE = -1;    // direction change: no speed

struct MmDecoded {
    MmRecordKind kind;
    uint8_t format;   // MM_FORMAT_MM1 or MM_FORMAT_MM2 of mm_encode.h (loco only)
    uint8_t address;  // locomotive or decoder address 0..255
    int8_t f0;        // 0, 1 or MM_F0_HALF_STEP (loco)
    int8_t speed;     // step 0 (stop) .. 14 or MM_SPEED_NONE (loco)
    MmDecodedDirection direction;
    uint8_t functionMask;   // bit n-1: the packet sets Fn (MM2 function, old function decoder)
    uint8_t functionState;  // bit n-1: Fn on
    uint8_t output;         // accessory output 0..7: 2 x pair + 1 green
    uint8_t on;             // accessory coil on
    uint16_t accessory;     // accessory number 1..1020, 0 for decoder 0
    MmReason reason;        // MM_KIND_INVALID only
    uint8_t unclear;        // characters that are neither 0x3F-like nor 0x00-like
    uint8_t halvesDiffer;   // accessory double packet whose copies differ
};

// Decodes `count` characters of one record (count 1..255; only 18 decode).
void MmDecodeRecord(const uint8_t* chars, size_t count, bool invert, MmDecoded* out);

// 0x3F or 0x00 in each byte of `word`: the two top bits clear, the six
// data bits all equal.
inline bool MmExactWord(uint64_t word) {
    return (word & 0xC0C0C0C0C0C0C0C0ULL) == 0 && ((word ^ word >> 1) & 0x1F1F1F1F1F1F1F1FULL) == 0;
}

// Bit k set where byte k of `word` is 0x00 (given MmExactWord): the low bit
// of every byte gathered into the top byte by one multiplication.
inline uint32_t MmLongPulses(uint64_t word, unsigned bytes) {
    const uint64_t lows = word & 0x0101010101010101ULL;
    const uint32_t shorts = static_cast<uint32_t>((lows * 0x0102040810204080ULL) >> 56);
    return ~shorts & ((1u << bytes) - 1);
}

// The 18 bits of 18 characters that are all exactly 0x3F or 0x00 (bit i
// set: character i is 0x00, a long pulse); false, `bits` untouched, for
// any other characters.  Inline, as the two below: the stream aligner asks
// for nearly every character of a trace, and a call costs more than the
// three word tests.
inline bool MmExactLocoBits(const uint8_t* chars, uint32_t* bits) {
    uint64_t first, second;
    uint16_t last;
    std::memcpy(&first, chars, 8);
    std::memcpy(&second, chars + 8, 8);
    std::memcpy(&last, chars + 16, 2);
    if (!MmExactWord(first) || !MmExactWord(second) || !MmExactWord(last)) return false;
    *bits = MmLongPulses(first, 8) | MmLongPulses(second, 8) << 8 | MmLongPulses(last, 2) << 16;
    return true;
}

// Whether the 18 characters are all exactly 0x3F or 0x00.
inline bool MmExactLocoChars(const uint8_t* chars) {
    uint32_t bits;
    return MmExactLocoBits(chars, &bits);
}

// The locomotive (or idle) packet of 18 bits, bit i = character i.
void MmDecodeLocoBits(uint32_t bits, MmDecoded* out);

// The locomotive packet of 18 characters that are all exactly 0x3F or 0x00
// (`invert` complements them first); false, `out` untouched, for any other.
inline bool MmDecodeExactLoco(const uint8_t* chars, bool invert, MmDecoded* out) {
    uint32_t bits;
    if (!MmExactLocoBits(chars, &bits)) return false;
    if (invert) bits ^= (1u << MM_RECORD_CHARS) - 1;
    MmDecodeLocoBits(bits, out);
    return true;
}

// One accessory or old function decoder copy: 9 characters, one trit each
// under the mask 0x33 (the caller has checked that each is one).
void MmDecodeAccessoryCopy(const uint8_t* chars, bool invert, MmDecoded* out);

const char* MmKindName(MmRecordKind kind);
const char* MmReasonText(MmReason reason);
const char* MmDirectionName(MmDecodedDirection direction);
