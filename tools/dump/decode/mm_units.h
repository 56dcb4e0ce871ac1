// Units: what can stand at a position of the character stream, as both
// decoders read it.  A locomotive double packet is 36 characters, two
// copies of 18 alike, one character per 208 µs bit; an accessory (or old
// function decoder) double packet is 18 characters, two copies of 9, one
// character per trit of 104 µs bits, alike under the mask that samples the
// pulses; the framing error after a 104 µs H may add a 19th between them.
//
//   CLASSES             per character: a clean 208 µs bit, a clean 104 µs trit
//   AccessoryUnit       18 characters as an accessory double packet
//   FramingAfter/FramingCharacter/FramingAdded   the character an H's framing error adds
//   SplitAccessoryUnit  19 characters: the same with that character between
//   SameLocoCopies      the two 18-character copies alike, in three compares
//   CopyHash            a unit's first copy as one number, for "shown before"
//   BufferOffset        the one bounds-checked way into a decoder's buffers
//   DescribeNoise       a noise event's place, count, unclear characters and kind
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/dump/decode/stream_aligner.h"
#include "tools/mm/mm_decode.h"
#include "tools/mm/mm_encode.h"

constexpr size_t UNIT_LOCO = 2 * MM_LOCO_CHARS;            // 36
constexpr size_t UNIT_ACCESSORY = 2 * MM_ACCESSORY_CHARS;  // 18
constexpr size_t UNIT_SPLIT = UNIT_ACCESSORY + 1;          // with the framing error's character

// Character classes, of the character after --invert.
constexpr uint8_t CLASS_EXACT = 0x01;      // exactly 0x3F or 0x00: a clean 208 µs bit
constexpr uint8_t CLASS_ACCESSORY = 0x02;  // what a clean 104 µs trit gives

constexpr uint8_t ClassOf(unsigned c) {
    uint8_t flags = 0;
    if (c == 0x3F || c == 0x00) flags |= CLASS_EXACT;
    switch (c) {
        case 0x3F:  // L: d3 samples the edge at 117 µs
        case 0x37:
        case 0x30:  // O: d2 and d3 sample the edges at 91 and 117 µs
        case 0x34:
        case 0x38:
        case 0x3C:
        case 0x00:  // H: d2 samples the edge at 91 µs
        case 0x04:
        case 0x08:  // H, by a character begun early after a framing error
        case 0x07:  // U
            flags |= CLASS_ACCESSORY;
            break;
        default:
            break;
    }
    return flags;
}

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; c++) table[c] = ClassOf(c);
    return table;
}

constexpr std::array<uint8_t, 256> CLASSES = MakeClasses();

// The accessory copies are compared on the bits that sample the pulses.
constexpr uint8_t ACCESSORY_MASK = 0x33;

// The accessory double packet at `c`: 18 characters of the accessory form,
// one of them at least not exactly 0x3F/0x00, the copies alike under the mask.
inline bool AccessoryUnit(const uint8_t* c, MmDecoded* decoded) {
    // The copies first: at most offsets they differ in a character or two.
    for (size_t i = 0; i < MM_ACCESSORY_CHARS; i++)
        if ((c[i] ^ c[i + MM_ACCESSORY_CHARS]) & ACCESSORY_MASK) return false;
    unsigned all = CLASS_ACCESSORY | CLASS_EXACT;
    unsigned exact = CLASS_EXACT;
    for (size_t i = 0; i < UNIT_ACCESSORY; i++) {
        all &= CLASSES[c[i]];
        exact &= CLASSES[c[i]];
    }
    if (!(all & CLASS_ACCESSORY) || exact) return false;
    MmDecodeAccessoryCopy(c, false, decoded);
    return decoded->kind == MM_KIND_ACCESSORY || decoded->kind == MM_KIND_FUNCTION;
}

// Whether the framing error of the 104 µs H trit that gave `c` may have
// added the character after it.
inline bool FramingAfter(uint8_t c) {
    return c == 0x04 || c == 0x08;
}

// The characters an H's framing error adds: the UART takes the failed
// stop bit for a start bit and reads the line high after it, 0x3F, or
// 0x3E where the next pulse ends early.
inline bool FramingCharacter(uint8_t c) {
    return c == 0x3F || c == 0x3E;
}

// Whether `c`, after such an H, is a character its framing error added.
inline bool FramingAdded(uint8_t before, uint8_t c) {
    return FramingAfter(before) && FramingCharacter(c);
}

// An accessory double packet with the extra character that the framing
// error at the end of a 104 µs H trit gives between its copies: the first
// copy ends in H, then comes 0x3F or 0x3E (FramingAdded), and the second
// copy.  A chain reads through it, but it is noise, not a packet.
inline bool SplitAccessoryUnit(const uint8_t* c, MmDecoded* decoded) {
    if (!FramingAdded(c[MM_ACCESSORY_CHARS - 1], c[MM_ACCESSORY_CHARS])) return false;
    for (size_t i = 0; i < MM_ACCESSORY_CHARS; i++)
        if ((c[i] ^ c[i + MM_ACCESSORY_CHARS + 1]) & ACCESSORY_MASK) return false;
    unsigned exact = CLASS_EXACT;
    for (size_t i = 0; i <= UNIT_ACCESSORY; i++) {
        if (i == MM_ACCESSORY_CHARS) continue;
        if (!(CLASSES[c[i]] & CLASS_ACCESSORY)) return false;
        if (i < MM_ACCESSORY_CHARS) exact &= CLASSES[c[i]];
    }
    if (exact) return false;
    MmDecodeAccessoryCopy(c, false, decoded);
    return decoded->kind == MM_KIND_ACCESSORY || decoded->kind == MM_KIND_FUNCTION;
}

// Whether the two 18-character copies at `c` are the same, in three word
// compares.
inline bool SameLocoCopies(const uint8_t* c) {
    uint64_t a0, a1, b0, b1;
    uint16_t a2, b2;
    std::memcpy(&a0, c, 8);
    std::memcpy(&a1, c + 8, 8);
    std::memcpy(&a2, c + 16, 2);
    std::memcpy(&b0, c + MM_LOCO_CHARS, 8);
    std::memcpy(&b1, c + MM_LOCO_CHARS + 8, 8);
    std::memcpy(&b2, c + MM_LOCO_CHARS + 16, 2);
    return ((a0 ^ b0) | (a1 ^ b1) | static_cast<uint64_t>(a2 ^ b2)) == 0;
}

// A hash of the first copy of the unit of `length` at `c` (an accessory's
// under its mask), never 0: a few loads and multiplications, for it is
// taken of every packet shown.
inline uint64_t CopyHash(const uint8_t* c, uint8_t length) {
    uint64_t first, second, last;
    std::memcpy(&first, c, 8);
    if (length == UNIT_LOCO) {
        uint16_t tail;
        std::memcpy(&second, c + 8, 8);
        std::memcpy(&tail, c + 16, 2);
        last = tail;
    } else {
        // A split accessory unit (19) keys as the plain one: the same copy.
        first &= 0x3333333333333333ull;
        second = c[8] & ACCESSORY_MASK;
        last = 1 << 20;
    }
    uint64_t h = first * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 32) ^ second) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 32) ^ last) * 0x165667B19E3779F9ull;
    return (h ^ (h >> 29)) | 1;
}

// Where a release build reads a window that is not in a buffer of `size`:
// the nearest window of the buffer.
[[gnu::cold, gnu::noinline]] inline size_t OutsideWindow(uint64_t offset, uint64_t count,
                                                         size_t size) {
    if (count > size) return 0;
    return offset > size * 2 ? 0 : size - count;
}

// Where the `count` characters from stream position `at` lie in a buffer
// of `size` that holds the stream from position `base` on.  A decoder keeps
// every position its state can still read inside its buffer, so a window
// outside it is a fault of the decoder's own: a debug build stops there, a
// release build reads the nearest window of the buffer rather than the
// memory beside it.
inline size_t BufferOffset(uint64_t base, size_t size, uint64_t at, uint64_t count) {
    const uint64_t offset = at - base;  // past the buffer too where `at` lies before it
    const bool inside = offset < size && count <= size - offset;
    assert(inside && "a window outside the decoder's buffer");
    if (!inside) [[unlikely]]
        return OutsideWindow(offset, count, size);
    return static_cast<size_t>(offset);
}

// The noise event of the `count` characters `c` from stream position `at`:
// its place, how many of them no MM bit gives, what it looks like (also
// its reason).  The times and the characters shown are the decoder's.
inline void DescribeNoise(AlignNoise* noise, uint64_t at, uint32_t count, const uint8_t* c,
                          bool cut) {
    noise->index = at;
    noise->count = count;
    noise->unclear = 0;
    for (uint32_t i = 0; i < count; i++) noise->unclear += CLASSES[c[i]] == 0;
    noise->kind = NoiseKindOf(count, noise->unclear, cut);
    noise->reason = static_cast<AlignNoiseReason>(noise->kind);
    noise->rival = 0;
}
