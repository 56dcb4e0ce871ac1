// Märklin-Motorola decoding; see mm_decode.h.
//
// Every character is classified once through a 256-entry table built at
// compile time, so the per-record work is 18 table look-ups and a few bit
// operations: the decoder runs at the speed the trace can be read.
#include "tools/mm/mm_decode.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "tools/mm/mm_encode.h"

namespace {

// Flags of a character's locomotive reading.
constexpr uint8_t CHAR_BIT1 = 0x01;     // reads as a long pulse
constexpr uint8_t CHAR_UNCLEAR = 0x02;  // neither 0x3F-like nor 0x00-like
constexpr uint8_t CHAR_INEXACT = 0x04;  // not exactly 0x3F or 0x00
constexpr uint8_t CHAR_NO_TRIT = 0x08;  // does not read as a trit under the mask 0x33

// Characters per 9-character half that must be in the accessory form (not
// exactly 0x3F or 0x00) for the record to be an accessory double packet.
// Not more: a real 104 µs signal sends H as 0x00, and decoder 34 output 5
// on (H O L H L H L H H) has only four other characters per half.
constexpr unsigned ACCESSORY_FORM_MIN = 4;

// The trit of an accessory character: d0-d1 sample the first 104 µs bit,
// d4-d5 the second; a set pair is the short pulse (bit 0).  0xFF: unreadable.
constexpr uint8_t AccessoryTrit(unsigned c) {
    if (c > 0x3F) return 0xFF;
    const unsigned first = c & 0x03, second = c & 0x30;
    if ((first != 0 && first != 0x03) || (second != 0 && second != 0x30)) return 0xFF;
    const bool bit1 = first == 0, bit2 = second == 0;
    if (bit1 && bit2) return MM_H;
    if (bit1) return MM_O;
    if (bit2) return MM_U;
    return MM_L;
}

constexpr uint8_t CharFlags(unsigned c) {
    uint8_t flags = 0;
    const int ones = __builtin_popcount(c & 0x3F);
    // A 6N1 UART never sets the two top bits; such a byte is noise of its own.
    if (c > 0x3F || ones == 3) flags |= CHAR_UNCLEAR;
    if (ones <= 2) flags |= CHAR_BIT1;
    if (c != MM_CHAR_BIT0 && c != MM_CHAR_BIT1) flags |= CHAR_INEXACT;
    if (AccessoryTrit(c) == 0xFF) flags |= CHAR_NO_TRIT;
    return flags;
}

constexpr std::array<uint8_t, 256> MakeFlags(bool invert) {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; c++) table[c] = CharFlags(invert ? c ^ 0x3F : c);
    return table;
}

constexpr std::array<uint8_t, 256> MakeTrits(bool invert) {
    std::array<uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; c++) table[c] = AccessoryTrit(invert ? c ^ 0x3F : c);
    return table;
}

constexpr std::array<uint8_t, 256> FLAGS[2] = {MakeFlags(false), MakeFlags(true)};
constexpr std::array<uint8_t, 256> TRITS[2] = {MakeTrits(false), MakeTrits(true)};

// The address of T1..T4 packed as T1 | T2 << 2 | T3 << 4 | T4 << 6; the
// table of mm_encode.h is a one-to-one map of all 256 trit patterns.
struct AddressIndex {
    uint8_t address[256];
};

const AddressIndex& Addresses() {
    static const AddressIndex index = [] {
        AddressIndex built{};
        for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
            const MmTrit* t = MmAddressTable[a];
            built.address[t[0] | t[1] << 2 | t[2] << 4 | t[3] << 6] = static_cast<uint8_t>(a);
        }
        return built;
    }();
    return index;
}

void Invalid(MmDecoded* out, MmReason reason) {
    out->kind = MM_KIND_INVALID;
    out->reason = reason;
}

// Trit code (MmTrit) of the bit pair first, second.
inline unsigned TritOf(unsigned first, unsigned second) {
    return first ? (second ? MM_H : MM_O) : (second ? MM_U : MM_L);
}

// Accessory or old function decoder packet from its 9 trits.
void DecodeAccessory(const uint8_t trits[MM_PACKET_TRITS], MmDecoded* out) {
    out->address = Addresses().address[trits[0] | trits[1] << 2 | trits[2] << 4 | trits[3] << 6];
    for (int i = 5; i < MM_PACKET_TRITS; i++) {
        if (trits[i] != MM_L && trits[i] != MM_H) return Invalid(out, MM_REASON_ACCESSORY_DATA);
    }
    if (trits[4] == MM_H) {
        out->kind = MM_KIND_FUNCTION;
        out->functionMask = 0x0F;
        for (int i = 0; i < 4; i++) out->functionState |= (trits[5 + i] == MM_H) << i;
        return;
    }
    if (trits[4] != MM_L) return Invalid(out, MM_REASON_ACCESSORY_T5);
    out->kind = MM_KIND_ACCESSORY;
    out->output = static_cast<uint8_t>((trits[5] == MM_H) | (trits[6] == MM_H) << 1 |
                                       (trits[7] == MM_H) << 2);
    out->on = trits[8] == MM_H;
    // Four output pairs per decoder, decoder 1 holding accessories 1..4.
    if (out->address > 0)
        out->accessory = static_cast<uint16_t>((out->address - 1) * 4 + out->output / 2 + 1);
}

void DecodeAccessoryChars(const uint8_t* chars, const uint8_t* trits, MmDecoded* out) {
    uint8_t t[MM_PACKET_TRITS];
    for (int i = 0; i < MM_PACKET_TRITS; i++) t[i] = trits[chars[i]];
    DecodeAccessory(t, out);
}

// MM2 data E F G H against the speed code A B C D (bit 0 = A).
void DecodeMm2(unsigned code, unsigned efgh, MmDecoded* out) {
    if (code == 1) return Invalid(out, MM_REASON_MM2_CODE1);
    out->speed = static_cast<int8_t>(code == 0 ? 0 : code - 1);
    const unsigned efg = efgh & 7, h = efgh >> 3 & 1, d = code >> 3 & 1;
    // E F G read with E as the high digit, as the protocol tables write them.
    const unsigned e = efg & 1, f = efg >> 1 & 1, g = efg >> 2 & 1;
    const unsigned pattern = e << 2 | f << 1 | g;
    int function = 0;
    switch (pattern) {
        case 0b010:
        case 0b101:
            if (h != d) {  // H = not D: a direction packet
                out->direction = pattern == 0b010 ? MM_DIR_FORWARD : MM_DIR_REVERSE;
                return;
            }
            // The exception: 1 0 1 off at codes 3 4 6 7, 0 1 0 on at 11 12 14 15,
            // F1..F4 in that order, where the plain code would read as MM1.
            if (pattern == 0b101 && h == 0) {
                function = code == 3 ? 1 : code == 4 ? 2 : code == 6 ? 3 : code == 7 ? 4 : 0;
            } else if (pattern == 0b010 && h == 1) {
                function = code == 11 ? 1 : code == 12 ? 2 : code == 14 ? 3 : code == 15 ? 4 : 0;
            }
            if (function == 0) return Invalid(out, MM_REASON_MM2_EXCEPTION);
            break;
        case 0b110:
            function = 1;
            break;
        case 0b001:
            function = 2;
            break;
        case 0b011:
            function = 3;
            break;
        case 0b111:
            function = 4;
            break;
        default:
            return Invalid(out, MM_REASON_MM2_DATA);
    }
    out->functionMask = static_cast<uint8_t>(1u << (function - 1));
    out->functionState = static_cast<uint8_t>(h << (function - 1));
}

// T6..T9 of a locomotive packet (bits 10..17 of a record, shifted down):
// kind, format, speed, direction and functions, without address and F0.
void DecodeData(unsigned data, MmDecoded* out) {
    unsigned abcd = 0, efgh = 0;
    for (int i = 0; i < 4; i++) {
        abcd |= (data >> (2 * i) & 1) << i;
        efgh |= (data >> (2 * i + 1) & 1) << i;
    }
    out->kind = MM_KIND_LOCO;
    if (abcd != efgh) {
        out->format = MM_FORMAT_MM2;
        return DecodeMm2(abcd, efgh, out);
    }
    out->format = MM_FORMAT_MM1;
    if (abcd == 1) {
        out->speed = MM_SPEED_NONE;
        out->direction = MM_DIR_CHANGE;
    } else {
        out->speed = static_cast<int8_t>(abcd == 0 ? 0 : abcd - 1);
    }
}

// A locomotive packet decoded for every pattern of T5..T9 (bits 8..17)
// once, the address left 0, and the address of every pattern of T1..T4
// (bits 0..7).  16 KiB: in the first-level cache at 20 million records a
// day.
struct LocoTables {
    uint8_t address[256];
    MmDecoded data[1024];
};

LocoTables MakeLocoTables() {
    LocoTables built{};
    for (unsigned bits = 0; bits < 256; bits++) {
        unsigned key = 0;
        for (int i = 0; i < 4; i++)
            key |= TritOf(bits >> (2 * i) & 1, bits >> (2 * i + 1) & 1) << (2 * i);
        built.address[bits] = Addresses().address[key];
    }
    for (unsigned high = 0; high < 1024; high++) {
        MmDecoded& d = built.data[high];
        DecodeData(high >> 2, &d);
        // T5 = bits 8 and 9: L (0 0) off, H (1 1) on, O or U the half step.
        const unsigned t5 = high & 3;
        d.f0 = t5 == 3 ? 1 : t5 == 0 ? 0 : MM_F0_HALF_STEP;
    }
    return built;
}

// Built when the program starts (the address table it reads is a
// constant): a look-up then needs no first-use check, which would cost
// the decoder a call frame per packet.
const LocoTables LOCO_TABLES = MakeLocoTables();

// The decoding as one 16-byte value: it is written with one store, so
// that a copy read right after it (the stream aligner keeps it)
// is served from that store; a copy over several smaller stores waits
// until they reach the cache.
typedef uint64_t DecodedWords __attribute__((vector_size(16)));
static_assert(sizeof(MmDecoded) == sizeof(DecodedWords));
static_assert(offsetof(MmDecoded, kind) == 0 && MM_KIND_LOCO == 0);

// Locomotive packet from its 18 bits (bit i of `bits` = character i).
void DecodeLoco(uint32_t bits, MmDecoded* out) {
    const unsigned high = bits >> 8 & 0x3FF;
    const uint64_t address = LOCO_TABLES.address[bits & 0xFF];
    DecodedWords d;
    std::memcpy(&d, &LOCO_TABLES.data[high], sizeof d);
    // Address 0 with T5..T9 all L is the idle packet; its entry reads as
    // a locomotive packet (kind 0), so the kind is set by an or.
    const uint64_t idle = high == 0 && address == 0 ? MM_KIND_IDLE : 0;
    const DecodedWords patch = {address << (8 * offsetof(MmDecoded, address)) | idle, 0};
    d |= patch;
    std::memcpy(out, &d, sizeof d);
}

}  // namespace

void MmDecodeRecord(const uint8_t* chars, size_t count, bool invert, MmDecoded* out) {
    uint32_t exactBits;
    if (count == MM_RECORD_CHARS && MmExactLocoBits(chars, &exactBits)) {
        // A record of only 0x3F and 0x00 is always a locomotive packet.
        if (invert) exactBits ^= (1u << MM_RECORD_CHARS) - 1;
        DecodeLoco(exactBits, out);
        return;
    }
    std::memset(out, 0, sizeof *out);
    if (count != MM_RECORD_CHARS) {
        out->kind = MM_KIND_PARTIAL;
        return;
    }
    const uint8_t* flags = FLAGS[invert].data();
    uint32_t bits = 0;
    unsigned all = 0, unclear = 0, inexact[2] = {0, 0};
    for (size_t i = 0; i < MM_RECORD_CHARS; i++) {
        const uint8_t f = flags[chars[i]];
        bits |= static_cast<uint32_t>(f & CHAR_BIT1) << i;
        all |= f;
        unclear += f >> 1 & 1;
        inexact[i >= MM_ACCESSORY_CHARS] += f >> 2 & 1;
    }
    // 0x3F and 0x00 read as trits under the mask too, so only characters
    // of the accessory form count as evidence: a locomotive packet with a
    // noisy character or two stays a locomotive packet.
    const bool accessoryForm = (all & CHAR_NO_TRIT) == 0 && inexact[0] >= ACCESSORY_FORM_MIN &&
                               inexact[1] >= ACCESSORY_FORM_MIN;
    if (accessoryForm) {
        DecodeAccessoryChars(chars, TRITS[invert].data(), out);
        out->halvesDiffer = std::memcmp(chars, chars + MM_ACCESSORY_CHARS, MM_ACCESSORY_CHARS) != 0;
        return;
    }
    if (unclear == 0) return DecodeLoco(bits, out);
    out->unclear = static_cast<uint8_t>(unclear);
    Invalid(out, MM_REASON_UNCLEAR);
}

void MmDecodeLocoBits(uint32_t bits, MmDecoded* out) {
    DecodeLoco(bits, out);
}

void MmDecodeAccessoryCopy(const uint8_t* chars, bool invert, MmDecoded* out) {
    std::memset(out, 0, sizeof *out);
    DecodeAccessoryChars(chars, TRITS[invert].data(), out);
}

const char* MmKindName(MmRecordKind kind) {
    static const char* const NAMES[MM_KIND_COUNT] = {"loco",    "accessory", "function", "idle",
                                                     "invalid", "partial",   "noise"};
    return kind < MM_KIND_COUNT ? NAMES[kind] : "invalid";
}

const char* MmReasonText(MmReason reason) {
    static const char* const TEXTS[MM_REASON_COUNT] = {
        "",
        "unclear character",
        "MM2 speed code 1",
        "undefined MM2 data",
        "MM2 exception code at the wrong speed",
        "accessory data trit O or U",
        "accessory T5 O or U",
    };
    return reason < MM_REASON_COUNT ? TEXTS[reason] : "";
}

const char* MmDirectionName(MmDecodedDirection direction) {
    switch (direction) {
        case MM_DIR_FORWARD:
            return "forward";
        case MM_DIR_REVERSE:
            return "reverse";
        case MM_DIR_CHANGE:
            return "change";
        default:
            return "";
    }
}
