// The stream aligner; see stream_aligner.h for how it decides.
//
// Synchronised, the work per double packet is one comparison of the two
// copies and one table decode, straight from the buffer: that is the path
// nearly every character of a day's trace takes.  The hunt after a
// disturbance remembers the unit found at each start (units[]), so chains
// that are followed again after a leader died cost a look-up per unit.
#include "tools/dump/decode/stream_aligner.h"

#include <array>
#include <cassert>
#include <cstring>

#include "tools/dump/decode/mm_units.h"
#include "tools/dump/decode/stream_decoder.h"
#include "tools/mm/mm_encode.h"

namespace {

// units[] values: 0 = not decided yet.
constexpr uint8_t UNIT_NONE = 1;
constexpr uint8_t UNIT_WAIT = 0;
constexpr uint64_t NO_UNIT = ~0ull;

// marks[] bits, per character.
constexpr uint8_t MARK_PAUSE = 0x01;       // the line paused after it
constexpr uint8_t MARK_RECORD_END = 0x02;  // a record ends with it; stamps[] holds its stamp

// The one way into the buffers: where the `count` characters from stream
// position `at` lie.  MakeRoom keeps every position that the state can
// still read inside the buffer, with ALIGN_HISTORY characters before the
// oldest of them, so a window outside it is a fault of the aligner's own
// (see BufferOffset).
inline size_t Offset(const StreamAligner* a, uint64_t at, uint64_t count = 1) {
    return BufferOffset(a->base, ALIGN_BUFFER, at, count);
}

// The characters [from, to), none where `to` is not after `from`.
inline uint64_t Span(uint64_t from, uint64_t to) {
    return to > from ? to - from : 0;
}

// A pause follows one of the characters [from, to).
bool PauseIn(const StreamAligner* a, uint64_t from, uint64_t to) {
    if (a->lastPause <= from || to <= from) return false;
    const uint8_t* p = a->marks + Offset(a, from, Span(from, to));
    for (uint64_t i = from; i < to; i++, p++)
        if (*p & MARK_PAUSE) return true;
    return false;
}

// The stamp of the record that holds the character at `at`: kept only at
// each record's last character, so one store per record.
// The same from buffer position `i`.  The last character taken in always
// ends a record.
inline uint32_t StampFrom(const StreamAligner* a, size_t i) {
    while (!(a->marks[i] & MARK_RECORD_END)) i++;
    return a->stamps[i];
}

uint32_t StampAt(const StreamAligner* a, uint64_t at) {
    return StampFrom(a, Offset(a, at));
}

// Whether `c`, a character no MM bit gives, is one that the jitter of the
// 104 µs signal leaves inside an accessory packet after `before`: right
// after an H's framing error or an 0x07, or misframed after such a
// character (over seeds 1 to 300 of the line model, all 7022 of them were
// these).
inline bool JitterCharacter(uint8_t before, uint8_t c) {
    switch (before) {
        case 0x04:
        case 0x08:
        case 0x07:
        case 0x01:
        case 0x10:
        case 0x11:
            break;
        default:
            return false;
    }
    switch (c) {
        case 0x01:
        case 0x02:
        case 0x10:
        case 0x11:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x28:
        case 0x2E:
        case 0x2F:
        case 0x31:
        case 0x3A:
        case 0x3D:
        case 0x3E:
            return true;
        default:
            return false;
    }
}

// Whether the 18 characters at `c` may begin a split double packet
// (SplitAccessoryUnit) that the next character decides.
bool MaySplit(const uint8_t* c) {
    for (size_t i = 0; i < ALIGN_ACCESSORY_UNIT; i++)
        if (i != MM_ACCESSORY_CHARS && !(CLASSES[c[i]] & CLASS_ACCESSORY)) return false;
    return FramingAdded(c[MM_ACCESSORY_CHARS - 1], c[MM_ACCESSORY_CHARS]);
}

// The unit that starts at `at`: its length, UNIT_NONE, or UNIT_WAIT while
// the characters to decide it have not all come.
uint8_t ReadUnitSlow(const StreamAligner* a, uint64_t at, MmDecoded* decoded) {
    if (at >= a->head) return a->ended ? UNIT_NONE : UNIT_WAIT;
    const uint64_t have = a->head - at;
    if (have < ALIGN_ACCESSORY_UNIT)
        return a->ended || PauseIn(a, at, a->head) ? UNIT_NONE : UNIT_WAIT;
    if (PauseIn(a, at, at + ALIGN_ACCESSORY_UNIT - 1)) return UNIT_NONE;
    const uint8_t* c = a->chars + Offset(a, at, have < ALIGN_LOCO_UNIT ? have : ALIGN_LOCO_UNIT);
    // Exact characters: a locomotive copy, or an accessory double packet
    // that happens to be exact, which is not taken (see the header).
    if (have < ALIGN_LOCO_UNIT && MmExactLocoChars(c)) {
        if (a->ended || PauseIn(a, at + ALIGN_ACCESSORY_UNIT - 1, a->head)) return UNIT_NONE;
        return UNIT_WAIT;
    }
    if (have >= ALIGN_LOCO_UNIT && MmDecodeExactLoco(c, false, decoded)) {
        if (PauseIn(a, at + ALIGN_ACCESSORY_UNIT - 1, at + ALIGN_LOCO_UNIT - 1)) return UNIT_NONE;
        if (std::memcmp(c, c + MM_LOCO_CHARS, MM_LOCO_CHARS) != 0) return UNIT_NONE;
        if (decoded->kind != MM_KIND_LOCO && decoded->kind != MM_KIND_IDLE) return UNIT_NONE;
        return ALIGN_LOCO_UNIT;
    }
    if (AccessoryUnit(c, decoded)) return ALIGN_ACCESSORY_UNIT;
    // A double packet split by a framing error needs its 19th character.
    if (have == ALIGN_ACCESSORY_UNIT && !a->ended && !PauseIn(a, at, a->head) && MaySplit(c))
        return UNIT_WAIT;
    return have > ALIGN_ACCESSORY_UNIT && !PauseIn(a, at, at + ALIGN_ACCESSORY_UNIT) &&
                   SplitAccessoryUnit(c, decoded)
               ? ALIGN_ACCESSORY_UNIT + 1
               : UNIT_NONE;
}

// ReadUnitSlow with the cases that nearly every unit of a day's trace
// takes decided inline: no pause at or after `at`, and either a
// locomotive double packet of two exact copies alike, or the first copy
// of one whose second has not come yet.
inline uint8_t ReadUnit(const StreamAligner* a, uint64_t at, MmDecoded* decoded) {
    if (at >= a->head) return a->ended ? UNIT_NONE : UNIT_WAIT;
    if (a->lastPause <= at) {
        const uint64_t have = a->head - at;
        const uint8_t* c =
            a->chars + Offset(a, at, have < ALIGN_LOCO_UNIT ? have : ALIGN_LOCO_UNIT);
        uint32_t bits;
        if (have >= ALIGN_LOCO_UNIT && SameLocoCopies(c) && MmExactLocoBits(c, &bits)) {
            MmDecodeLocoBits(bits, decoded);
            return decoded->kind == MM_KIND_LOCO || decoded->kind == MM_KIND_IDLE ? ALIGN_LOCO_UNIT
                                                                                  : UNIT_NONE;
        }
        if (have >= ALIGN_ACCESSORY_UNIT && have < ALIGN_LOCO_UNIT && !a->ended &&
            MmExactLocoChars(c))
            return UNIT_WAIT;
    }
    return ReadUnitSlow(a, at, decoded);
}

// ReadUnit with the answer kept for the hunt.
uint8_t UnitAt(StreamAligner* a, uint64_t at) {
    if (at >= a->head) return a->ended ? UNIT_NONE : UNIT_WAIT;
    uint8_t& known = a->units[Offset(a, at)];
    if (known != UNIT_WAIT) return known;
    MmDecoded decoded;
    known = ReadUnit(a, at, &decoded);
    return known;
}

const uint8_t* Shown(const StreamAligner* a, uint64_t at, size_t count) {
    return (a->options.invert ? a->raw : a->chars) + Offset(a, at, count);
}

// Whether a packet with the characters of the unit at `at` was shown before
// (one of the last few hundred different ones: a slot per hash).
bool Seen(const StreamAligner* a, uint64_t at, uint8_t length) {
    const uint64_t h = CopyHash(a->chars + Offset(a, at, length), length);
    return a->seen[(h >> 40) % ALIGN_SEEN] == h;
}

void EmitPacket(StreamAligner* a, uint64_t at, uint8_t length, const MmDecoded& decoded) {
    const size_t offset = Offset(a, at, length);
    const uint64_t h = CopyHash(a->chars + offset, length);
    a->seen[(h >> 40) % ALIGN_SEEN] = h;
    AlignPacket packet;
    packet.index = at;
    packet.time = StampFrom(a, offset + length - 1);
    packet.length = length;
    packet.chars = (a->options.invert ? a->raw : a->chars) + offset;
    packet.decoded = decoded;
    a->counts.packets++;
    a->counts.packetChars += length;
    a->listener.packet(a->listener.context, packet);
}

// The characters [noiseStart, end) are one noise event.
void EmitNoise(StreamAligner* a, uint64_t end, bool cut) {
    if (end <= a->noiseStart) return;
    AlignNoise noise;
    const uint32_t count = static_cast<uint32_t>(end - a->noiseStart);
    DescribeNoise(&noise, a->noiseStart, count, a->chars + Offset(a, a->noiseStart, count), cut);
    noise.startTime = StampAt(a, a->noiseStart);
    noise.endTime = StampAt(a, end - 1);
    noise.chars = Shown(a, a->noiseStart, noise.count);
    a->noiseStart = end;
    a->counts.disturbances++;
    a->listener.noise(a->listener.context, noise);
}

// Whether [from, to) reads as one fault between two packets at one
// alignment: a few characters that no MM bit gives, or MM characters
// whose count is whole packets, one less or one more (counted in accessory
// copies of 9, which covers the locomotive copies of 18), or units each
// followed by at most one added character.  Any other count
// of clean MM characters means the alignments on both sides do not fit
// together.
bool OneFault(const StreamAligner* a, uint64_t from, uint64_t to) {
    const uint8_t* c = a->chars + Offset(a, from, Span(from, to));
    for (uint64_t i = from; i < to; i++, c++)
        if (CLASSES[*c] == 0) return true;
    const uint64_t rest = (to - from) % MM_ACCESSORY_CHARS;
    if (rest == 0 || rest == 1 || rest == MM_ACCESSORY_CHARS - 1) return true;
    // Or units with a character added after some of them: the framing
    // error that a 104 µs H trit gives at the stop bit (FramingAdded),
    // repeated.
    bool added = false;
    for (uint64_t at = from; at < to;) {
        const uint8_t unit = UnitAt(const_cast<StreamAligner*>(a), at);
        if (unit != UNIT_NONE && unit != UNIT_WAIT && at + unit <= to) {
            at += unit;
            added = false;
        } else if (added || at <= a->base ||
                   !FramingAdded(a->chars[Offset(a, at - 1)], a->chars[Offset(a, at)])) {
            return false;
        } else {
            at++;
            added = true;
        }
    }
    return true;
}

// Whether one of the characters [from, to) is one that no MM bit gives.
bool Unclear(const StreamAligner* a, uint64_t from, uint64_t to) {
    if (from < a->base) from = a->base;
    const uint8_t* c = a->chars + Offset(a, from, Span(from, to));
    for (uint64_t i = from; i < to; i++, c++)
        if (CLASSES[*c] == 0) return true;
    return false;
}

// Whether [from, to) holds a foreign signal (DCC, mfx), whose length says
// nothing about MM packets: characters that no MM bit gives, four within
// eight, denser than a spike leaves them (one to three); those that the
// jitter leaves in 104 µs accessory copies (JitterCharacter) do not count.
bool Foreign(const StreamAligner* a, uint64_t from, uint64_t to) {
    if (from < a->base) from = a->base;
    uint64_t recent[4] = {0, 0, 0, 0};  // positions + 1 of the last four
    uint32_t seen = 0;
    const uint8_t* c = a->chars + Offset(a, from, Span(from, to));
    for (uint64_t i = from; i < to; i++, c++) {
        if (CLASSES[*c] != 0 || (i > a->base && JitterCharacter(c[-1], c[0]))) continue;
        recent[seen++ % 4] = i + 1;
        if (seen >= 4 && i + 1 - recent[seen % 4] < 8) return true;
    }
    return false;
}

// Whether the n characters at `c` are whole double packets back to back.
bool WholeUnits(const uint8_t* c, size_t n) {
    MmDecoded decoded;
    for (size_t at = 0; at < n;) {
        const uint8_t* u = c + at;
        if (n - at >= ALIGN_LOCO_UNIT && MmDecodeExactLoco(u, false, &decoded) &&
            std::memcmp(u, u + MM_LOCO_CHARS, MM_LOCO_CHARS) == 0 &&
            (decoded.kind == MM_KIND_LOCO || decoded.kind == MM_KIND_IDLE)) {
            at += ALIGN_LOCO_UNIT;
        } else if (n - at >= ALIGN_ACCESSORY_UNIT && AccessoryUnit(u, &decoded)) {
            at += ALIGN_ACCESSORY_UNIT;
        } else {
            return false;
        }
    }
    return true;
}

// Whether [from, to) reads as whole double packets with one character
// taken out: a spike that added a character and changed none; with
// `framing`, only a character an H's framing error added (FramingAdded).
bool OneCharacterAdded(const StreamAligner* a, uint64_t from, uint64_t to, bool framing = false) {
    if (from < a->base || to > a->head || to <= from) return false;
    uint8_t rest[ALIGN_COMPETITOR_SPAN + ALIGN_LOCO_UNIT];
    const size_t n = static_cast<size_t>(to - from);
    if (n - 1 > sizeof rest) return false;
    const uint8_t* c = a->chars + Offset(a, from, n);
    for (size_t out = framing ? 1 : 0; out < n; out++) {
        if (framing && !FramingAdded(c[out - 1], c[out])) continue;
        std::memcpy(rest, c, out);
        std::memcpy(rest + out, c + out + 1, n - out - 1);
        if (WholeUnits(rest, n - 1)) return true;
    }
    return false;
}

// Whether [from, to) is one accessory double packet with one character
// added by the framing error at the end of a 104 µs H trit (FramingAdded),
// as it does about every other time: an artefact of the signal rather
// than a fault.
bool AccessoryArtefact(const StreamAligner* a, uint64_t from, uint64_t to) {
    return to - from == ALIGN_ACCESSORY_UNIT + 1 && OneCharacterAdded(a, from, to, true);
}

// Whether [from, to) is double packets back to back with, at most, the
// characters that accessory double packets gain from the framing error
// (inside one, or right after it): no fault at all.
bool OnlyArtefacts(StreamAligner* a, uint64_t from, uint64_t to) {
    bool afterAccessory = false;
    for (uint64_t at = from; at < to;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit != UNIT_NONE && unit != UNIT_WAIT && at + unit <= to) {
            afterAccessory = unit != ALIGN_LOCO_UNIT;
            at += unit;
        } else if (at + ALIGN_ACCESSORY_UNIT + 1 <= to &&
                   AccessoryArtefact(a, at, at + ALIGN_ACCESSORY_UNIT + 1)) {
            afterAccessory = false;
            at += ALIGN_ACCESSORY_UNIT + 1;
        } else if (afterAccessory &&
                   FramingAdded(a->chars[Offset(a, at - 1)], a->chars[Offset(a, at)])) {
            afterAccessory = false;
            at++;
        } else {
            return false;
        }
    }
    return true;
}

void StartHunt(StreamAligner* a, uint64_t at) {
    a->synced = false;
    if (!a->doubtful) a->noiseStart = at;
    a->huntFrom = at;
    a->huntDeath = 0;
    a->huntFirst = NO_UNIT;
    a->huntFirstEnd = 0;
    a->slipCount = 0;
    a->inStepStart = a->inStepEnd = 0;
    a->leading = false;
    a->chainCount = 0;
}

// Whether the character at `at` ends the stretch that a unit of `length`
// next to it can belong to: a pause, or a character that such a unit
// never holds (none that no MM bit gives; for a locomotive unit, none but
// exactly 0x3F or 0x00).  DCC and mfx leave such characters on both sides
// of the MM packets between them.
bool Edge(const StreamAligner* a, uint64_t at, uint8_t length) {
    if (at < a->base || at >= a->head) return false;
    const uint8_t c = CLASSES[a->chars[Offset(a, at)]];
    if (length == ALIGN_LOCO_UNIT) return !(c & CLASS_EXACT);
    if (c != 0) return false;
    // The jitter leaves such characters inside accessory packets too.
    if (at > a->base && JitterCharacter(a->chars[Offset(a, at - 1)], a->chars[Offset(a, at)]))
        return false;
    return true;
}

// Follows a chain as far as the characters go.
void Follow(StreamAligner* a, AlignChain* chain) {
    while (!chain->dead) {
        const uint8_t unit = UnitAt(a, chain->frontier);
        if (unit == UNIT_WAIT) return;
        if (unit == UNIT_NONE) {
            chain->dead = true;
            return;
        }
        chain->frontier += unit;
        chain->units++;
    }
}

// The first character after `from` that a pause follows, as a position
// one past it; the head if none.
uint64_t SegmentEnd(const StreamAligner* a, uint64_t from) {
    if (a->lastPause <= from) return a->head;
    for (uint64_t i = from; i < a->head; i++)
        if (a->marks[Offset(a, i)] & MARK_PAUSE) return i + 1;
    return a->head;
}

// The boundary between the unit at `before` and the unit of `length` at
// `at`.  A chain that is a character late reads the next packet's first
// character at the end of each window and survives a boundary only where
// both packets begin alike: the windows it reads all end in the same
// character.  A chain a character early needs the same last character
// and reads windows that all begin alike.  So a boundary where the last
// characters of the windows differ proves that the chain was not late
// before it, one where the first characters differ that it was not
// early; a unit with both kinds of proof after it is at the true
// alignment.  ProofsAt says which the boundary gives, MarkProofs notes
// them for the synchronised chain.
constexpr uint8_t PROOF_EARLY = 0x01;  // the first characters differ: not early
constexpr uint8_t PROOF_LATE = 0x02;   // the last characters differ: not late

uint8_t ProofsAt(const StreamAligner* a, uint64_t before, uint64_t at, uint8_t length) {
    const uint8_t* u = a->chars + Offset(a, before, Span(before, at));
    const uint8_t* v = a->chars + Offset(a, at, length);
    const size_t uCopy = (at - before) / 2, vCopy = length / 2u;
    const uint8_t mask = uCopy == MM_LOCO_CHARS && vCopy == MM_LOCO_CHARS ? 0xFF : ACCESSORY_MASK;
    return (((u[0] ^ v[0]) & mask) ? PROOF_EARLY : 0) |
           (((u[uCopy - 1] ^ v[vCopy - 1]) & mask) ? PROOF_LATE : 0);
}

void MarkProofs(StreamAligner* a, uint64_t before, uint64_t at, uint8_t length) {
    const uint8_t proofs = ProofsAt(a, before, at, length);
    if (proofs & PROOF_EARLY) a->earlyProof = at;
    if (proofs & PROOF_LATE) a->lateProof = at;
}

// Where the unit read at `at` is kept: units are at least 18 characters
// long, so two units less than 16 x 18 characters apart (8 locomotive
// double packets) never share a slot.
inline size_t ReadSlot(uint64_t at) {
    return static_cast<size_t>(at / ALIGN_ACCESSORY_UNIT % ALIGN_READS);
}

// Whether the accessory unit at `at` was never shown where a copy less
// than a copy off it was: a central unit repeats its packets, so that is
// the true one, damaged, and this a rotation of it.
bool RotationOfShown(StreamAligner* a, uint64_t at, uint8_t unit) {
    if (unit != ALIGN_ACCESSORY_UNIT || Seen(a, at, unit)) return false;
    constexpr int OFF = static_cast<int>(MM_ACCESSORY_CHARS) - 1;
    for (int d = -OFF; d <= OFF; d++) {
        if (d == 0 || (d < 0 && at < a->base + OFF) || at + d + MM_ACCESSORY_CHARS > a->head)
            continue;
        if (Seen(a, at + d, unit)) return true;
    }
    return false;
}

// Hands on the held units [heldFrom, to); in doubt they join the noise
// before them instead, and so does a rotation of a packet shown.
void Release(StreamAligner* a, uint64_t to) {
    if (a->doubtful) {
        EmitNoise(a, to, false);
        a->heldFrom = to;
        a->doubtful = false;
        return;
    }
    for (uint64_t at = a->heldFrom; at < to;) {
        // A unit read synchronised is kept with its decoding, and handed
        // on from where it is (a copy of a copy just written would wait
        // for the first to reach the cache).
        MmDecoded read{};
        const AlignRead& kept = a->reads[ReadSlot(at)];
        const bool known = kept.at == at;
        const uint8_t unit = known ? kept.length : ReadUnit(a, at, &read);
        if (unit == ALIGN_ACCESSORY_UNIT + 1 || RotationOfShown(a, at, unit)) {
            a->noiseStart = at;
            EmitNoise(a, at + unit, false);
        } else {
            EmitPacket(a, at, unit, known ? kept.decoded : read);
        }
        at += unit;
    }
    a->heldFrom = to;
}

// A dead chain's held units with no later alignment to judge them by: no
// sign of a shift among them, so they are handed on.
void ReleaseDead(StreamAligner* a) {
    if (a->doubtful) {
        a->heldFrom = a->deathAt = a->noiseStart;
        a->doubtful = false;
        return;
    }
    if (a->deathAt <= a->heldFrom) return;
    Release(a, a->deathAt);
    a->deathAt = a->heldFrom;
}

// The units that a dead chain held, [heldFrom, deathAt), against the new
// chain that starts at `start`: followed backwards from there, the new
// alignment shows where the old one went wrong.  A new chain that reaches
// back into the held units without meeting their boundaries means a
// character was lost or added where no unit broke, and the held units
// after that point were rotations: they become noise.  Returns where the
// new chain really starts.
// How far back from `start` a chain of units reaches, not below `held`.
uint64_t FollowBack(StreamAligner* a, uint64_t start, uint64_t held) {
    uint64_t back = start;
    while (back > held) {
        if (back >= held + ALIGN_LOCO_UNIT && UnitAt(a, back - ALIGN_LOCO_UNIT) == ALIGN_LOCO_UNIT)
            back -= ALIGN_LOCO_UNIT;
        else if (back >= held + ALIGN_ACCESSORY_UNIT &&
                 UnitAt(a, back - ALIGN_ACCESSORY_UNIT) == ALIGN_ACCESSORY_UNIT)
            back -= ALIGN_ACCESSORY_UNIT;
        else
            break;
    }
    return back;
}

// Where the held units [held, death) begin to read as well one character
// off: `shift` +1 where the true packets would lie had the held chain gone
// a character early at an unseen added character, -1 had it gone late at
// a lost one.  From there on the shifted window of every unit up to the
// last is a unit of the same length; `death` if the last one's is not.
uint64_t ShiftedFrom(StreamAligner* a, uint64_t held, uint64_t death, int shift) {
    constexpr size_t MOST = ALIGN_HUNT_LIMIT / ALIGN_ACCESSORY_UNIT + 1;
    uint64_t starts[MOST];
    size_t n = 0;
    for (uint64_t at = held; at < death && n < MOST;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) break;
        starts[n++] = at;
        at += unit;
    }
    uint64_t from = death;
    while (n > 0) {
        const uint64_t at = starts[n - 1];
        if (shift < 0 && at == a->base) break;
        if (UnitAt(a, at + shift) != UnitAt(a, at)) break;
        // The central unit repeats every command: a held packet shown
        // before, against a shifted reading never shown, is the true one.
        if (Seen(a, at, UnitAt(a, at)) && !Seen(a, at + shift, UnitAt(a, at))) break;
        from = at;
        n--;
    }
    return from;
}

// ShiftedFrom for a held chain gone early at an unseen added character:
// that character is the first of the units read shifted, and one that
// leaves no trace is a clean 0x3F or 0x00 (what a spike in a pause gives;
// an accessory's 0x04 or 0x37 there is its own first character).
uint64_t ShiftedEarlyFrom(StreamAligner* a, uint64_t held, uint64_t death) {
    uint64_t from = ShiftedFrom(a, held, death, 1);
    while (from < death && !(CLASSES[a->chars[Offset(a, from)]] & CLASS_EXACT))
        from += UnitAt(a, from);
    return from;
}

// How far the held units are proven against the other reading that the
// gap [death, back) between the two alignments allows, a held chain gone
// a character off at a fault that broke no unit: up to `back` all of
// them, else those before the point from which the shifted reading fits
// them too.
// - Whole packets in the gap, or only the characters that accessories
//   gain from the framing error: the other reading needs two faults more.
// - The new chain reaches back into the held units: one of the two went
//   off somewhere; either way.
// - A foreign signal (its length counts for nothing): either way, unless
//   the chain died right at its first character (a chain a character off
//   ends one before or after it).
// - One character more than whole packets: a held chain gone early at an
//   unseen added 0x3F or 0x00 (a spike in the pause between two packets)
//   that died where its rotations stopped fitting has one fault as well.
// - One character less: the late reading it allows needs the lost
//   character to be a packet's first and that packet to begin like the
//   next, far rarer than a spike's 0x3F in a pause; the held units are
//   kept (the rival readings that SettleHeld checks still count).
// - A spike's characters with any other count: either way.
uint64_t ProvenAgainstGap(StreamAligner* a, uint64_t death, uint64_t back) {
    const uint64_t held = a->heldFrom;
    const uint64_t rest = back < death ? 0 : (back - death) % MM_ACCESSORY_CHARS;
    if (back >= death && (rest == 0 || OnlyArtefacts(a, death, back))) return back;
    const bool foreign = back >= death && Foreign(a, death, back);
    // The last held unit ends where the chain died.
    const uint8_t lastLength = a->lastUnit != NO_UNIT && a->lastUnit < death
                                   ? static_cast<uint8_t>(death - a->lastUnit)
                                   : static_cast<uint8_t>(ALIGN_LOCO_UNIT);
    if (foreign && Edge(a, death, lastLength)) return back;
    if (!foreign && back >= death) {
        if (rest == 1) return ShiftedEarlyFrom(a, held, death);
        if (rest == MM_ACCESSORY_CHARS - 1 || !Unclear(a, death, back)) return back;
    }
    const uint64_t early = ShiftedFrom(a, held, death, 1);
    const uint64_t late = ShiftedFrom(a, held, death, -1);
    const uint64_t shifted = early < late ? early : late;
    return shifted < back ? shifted : back;
}

uint64_t SettleHeld(StreamAligner* a, uint64_t start) {
    const uint64_t held = a->heldFrom, death = a->deathAt;
    uint64_t back = FollowBack(a, start, held);
    // The first chain of the hunt may have died before the one confirmed.
    // Where it went on well past the point where the held units broke off
    // and reaches back into them off their boundaries, it is another
    // reading of them as good as theirs: a character lost or added inside
    // them, or at their end, fits the characters equally.
    const bool rival = a->huntFirst < start && a->huntFirstEnd >= death + ALIGN_LOCO_UNIT;
    const uint64_t other = rival ? FollowBack(a, a->huntFirst, held) : back;
    if (back <= held || other <= held || (back >= death && !OneFault(a, death, back))) {
        // Both alignments fit everything held, or the two do not fit
        // together across the gap: no telling which is true.
        a->noiseStart = held;
        a->heldFrom = a->deathAt = held;
        return start;
    }
    uint64_t trusted = other < back ? other : back;
    const uint64_t proven = ProvenAgainstGap(a, death, back);
    if (proven < trusted) trusted = proven;
    uint64_t kept = held;
    while (kept < death) {
        const uint8_t unit = UnitAt(a, kept);
        if (kept + unit > trusted) break;
        kept += unit;
    }
    Release(a, kept);
    a->noiseStart = kept < trusted ? kept : trusted;
    if (a->noiseStart > death) a->noiseStart = death;
    a->deathAt = a->heldFrom;
    // Where the two readings overlap, both fit: neither is shown.
    while (back < death) back += UnitAt(a, back);
    return back;
}

// Characters added or lost, at the least, between a chain at `from` and
// one at `to` (counted in accessory copies, which cover the locomotive ones).
uint64_t Steps(uint64_t from, uint64_t to) {
    const uint64_t rest = (to - from) % MM_ACCESSORY_CHARS;
    return rest < MM_ACCESSORY_CHARS - rest ? rest : MM_ACCESSORY_CHARS - rest;
}

// Whether the dead chain `dead` read the characters that the chain
// confirmed at `start` reads as well: it overlaps it off its copies and
// died a character or two off its boundaries, and needs no more
// characters added or lost since the break (`steps`, or not counted) than
// that chain: it true up to its end with a fault there, or that chain true
// after a fault before its start.  Where its first packet was shown before
// and that chain's never was, it needs no count: a central unit repeats
// its packets, a reading that begins with one never sent needs a fault
// too.  Returns the boundary of the confirmed chain near that end, 0 if it
// is no rival.
uint64_t RivalEnd(StreamAligner* a, const AlignChain& dead, uint64_t brokeOff, uint64_t start,
                  uint64_t steps, bool counted) {
    const uint64_t apart = dead.start > start ? dead.start - start : start - dead.start;
    if (dead.frontier <= start || dead.start < brokeOff || apart % MM_ACCESSORY_CHARS == 0)
        return 0;
    uint64_t at = start;
    while (at + 2 < dead.frontier) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return 0;
        at += unit;
    }
    if (at > dead.frontier + 2) return 0;
    const uint64_t step = at > dead.frontier ? at - dead.frontier : dead.frontier - at;
    const bool deadSeen = Seen(a, dead.start, UnitAt(a, dead.start));
    const bool thisSeen = Seen(a, start, UnitAt(a, start));
    if (counted && Steps(brokeOff, dead.start) + step > steps && !(deadSeen && !thisSeen)) return 0;
    // The unit of this chain that holds the other's last characters is
    // shared as well.
    if (at < dead.frontier) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return 0;
        at += unit;
    }
    // As in ShiftedFrom: where this chain's first packet was shown before
    // and the other reading's never was, this chain is the true one.
    if (thisSeen && !deadSeen) return 0;
    return at;
}

// The chain confirmed at `start` after a break at `brokeOff`: where the
// dead leaders of this hunt that started before it, and the dead
// competitors that started a character or two after it, read the
// characters they share with it as well (RivalEnd), which packets those
// held cannot be told.  Returns the boundary from which it counts.
uint64_t AfterSlip(StreamAligner* a, uint64_t brokeOff, uint64_t start) {
    // Nothing to count against where a long hunt gave the break up as noise.
    if (!a->aligned || brokeOff < a->base) return start;
    // This chain's faults since the break: none for an accessory's added
    // character; not counted across a foreign signal (its length is its
    // own), nor across a spike's characters unless they fill whole packets.
    const uint64_t steps = OnlyArtefacts(a, brokeOff, start) ? 0 : Steps(brokeOff, start);
    const bool counted =
        !Unclear(a, brokeOff, start) || (steps == 0 && !Foreign(a, brokeOff, start));
    uint64_t from = start;
    for (uint32_t i = 0; i < a->slipCount; i++) {
        if (a->slips[i].start >= start) continue;
        const uint64_t end = RivalEnd(a, a->slips[i], brokeOff, start, steps, counted);
        if (end > from) from = end;
    }
    // A competitor right after it is the same chain but for a character
    // added or lost at its start; where it died at one lost or added at its
    // end instead, both read the characters between equally.  Where
    // nothing is counted, such competitors are everywhere (rotations that
    // die where the content changes), and the rule of the hunt holds.
    for (uint32_t i = 1; counted && i < a->chainCount; i++) {
        const AlignChain& c = a->chains[i];
        if (!c.dead || c.units == 0 || c.start <= start || c.start > start + 2) continue;
        const uint64_t end = RivalEnd(a, c, brokeOff, start, steps, counted);
        if (end > from) from = end;
    }
    return from;
}

// Shows the units of a chain of the hunt, [from, to), with the noise
// before them; the noise goes on after them.  They are shown also where
// the new alignment still waits for its proofs: the rule that took them
// proved them on its own.
void ShowChain(StreamAligner* a, uint64_t from, uint64_t to) {
    EmitNoise(a, from, false);
    a->heldFrom = from;
    const bool doubtful = a->doubtful;
    a->doubtful = false;
    Release(a, to);
    a->doubtful = doubtful;
    a->noiseStart = to;
}

// The only chain of the hunt that read a unit, dead between the point
// where the last alignment broke off and the chain confirmed at `start`,
// in step with both (whole packets on either side, nothing foreign): the
// two alignments agree on where its packets lie and no other reading of
// its characters fits, so they are shown (a clean double packet between
// copies of itself that the jitter damaged).
void ShowLoneBetween(StreamAligner* a, uint64_t brokeOff, uint64_t start) {
    if (!a->aligned || a->slipCount != 1) return;
    const AlignChain& lone = a->slips[0];
    if (lone.start < a->noiseStart || lone.start < brokeOff || lone.frontier > start ||
        a->huntDeath > lone.frontier)
        return;
    if (Steps(brokeOff, lone.start) != 0 || Steps(lone.frontier, start) != 0) return;
    if (Foreign(a, brokeOff, start)) return;
    ShowChain(a, lone.start, lone.frontier);
}

// Whether the units of a chain at `from` meet the position `to` (an
// accessory double packet split by a framing error between them makes
// the two a character off their copies, yet one chain).
bool Reaches(StreamAligner* a, uint64_t from, uint64_t to) {
    if (from < a->base) return false;  // given up as noise after a long hunt
    uint64_t at = from;
    while (at < to) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return false;
        at += unit;
    }
    return at == to;
}

// Whether a chain that ends at `from` and one that starts at `to` are in
// step: whole copies between them, but for the character that each
// accessory double packet split by the framing error at the end of an H
// trit adds, where it lies in step with `from`.
bool InStep(StreamAligner* a, uint64_t from, uint64_t to) {
    for (uint64_t at = from;;) {
        if ((to - at) % MM_ACCESSORY_CHARS == 0) return true;
        if (at + ALIGN_ACCESSORY_UNIT + 1 > to) return false;
        at += UnitAt(a, at) == ALIGN_ACCESSORY_UNIT + 1 ? ALIGN_ACCESSORY_UNIT + 1
                                                        : MM_ACCESSORY_CHARS;
    }
}

// Whether the unit at `at` is an accessory double packet (split or not)
// that ends in an H trit and the character after it is one that H's
// framing error may have added.
bool FramingAddedAfter(StreamAligner* a, uint64_t at) {
    const uint8_t unit = UnitAt(a, at);
    return (unit == ALIGN_ACCESSORY_UNIT || unit == ALIGN_ACCESSORY_UNIT + 1) &&
           at + unit < a->head &&
           FramingAdded(a->chars[Offset(a, at + unit - 1)], a->chars[Offset(a, at + unit)]);
}

// InStep after the unit at `last` (NO_UNIT: none known), which may be
// followed by the character its framing error added.
bool InStepAfter(StreamAligner* a, uint64_t last, uint64_t from, uint64_t to) {
    if (InStep(a, from, to)) return true;
    return last != NO_UNIT && from < to && FramingAddedAfter(a, last) && InStep(a, from + 1, to);
}

// Whether the boundaries between the units of chain `c` prove it neither
// early nor late (see MarkProofs): a chain off its packets by a few
// characters survives no such pair.
bool ProvenInside(StreamAligner* a, const AlignChain& c) {
    uint8_t proofs = 0;
    uint64_t before = c.start;
    for (uint64_t at = c.start + UnitAt(a, c.start); at < c.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return false;
        proofs |= ProofsAt(a, before, at, unit);
        before = at;
        at += unit;
    }
    return proofs == (PROOF_EARLY | PROOF_LATE);
}

// Whether every packet of chain `c` was shown before.
bool AllSeen(StreamAligner* a, const AlignChain& c) {
    for (uint64_t at = c.start; at < c.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT || !Seen(a, at, unit)) return false;
        at += unit;
    }
    return true;
}

// How many characters apart two chains start.
uint64_t Apart(const AlignChain& c, const AlignChain& d) {
    return d.start > c.start ? d.start - c.start : c.start - d.start;
}

// Whether the chain `d` reads the characters of `c` another way: off its
// copies (a whole number of accessory copies off pairs the same copies
// the other way), and not the same chain reached through a double packet
// split by a framing error.
bool OtherReading(StreamAligner* a, const AlignChain& c, const AlignChain& d) {
    return Apart(c, d) % MM_ACCESSORY_CHARS != 0 && !Reaches(a, c.start, d.start) &&
           !Reaches(a, d.start, c.start);
}

// Whether no other leader of the hunt, a character or more off the
// chain `c` (less than a locomotive copy, not whole accessory copies),
// read its whole span, where it holds two packets at least: a chain off
// by a few characters survives what the true one does except at the
// boundaries that refute it, so where none lived as long, the proof
// that its own boundaries lack is there.
bool AloneOverItsSpan(StreamAligner* a, const AlignChain& c) {
    if (c.units < 2) return false;
    for (uint32_t j = 0; j < a->slipCount; j++) {
        const AlignChain& d = a->slips[j];
        if (d.units > 0 && Apart(c, d) < MM_LOCO_CHARS && OtherReading(a, c, d) &&
            d.frontier + MM_LOCO_CHARS > c.frontier)
            return false;
    }
    return true;
}

// Whether the dead leader `c` lies between the point where the last
// alignment broke off and the chain confirmed at `start`, in step with
// both.
bool BetweenInStep(StreamAligner* a, const AlignChain& c, uint64_t brokeOff, uint64_t start) {
    if (c.units == 0 || c.start < brokeOff || c.frontier > start) return false;
    uint64_t last = c.start;
    for (uint64_t at = c.start; at < c.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return false;
        last = at;
        at += unit;
    }
    const uint64_t before = a->lastUnit != NO_UNIT && a->lastUnit >= a->base &&
                                    a->lastUnit < brokeOff &&
                                    a->lastUnit + UnitAt(a, a->lastUnit) == brokeOff
                                ? a->lastUnit
                                : NO_UNIT;
    return InStepAfter(a, before, brokeOff, c.start) && InStepAfter(a, last, c.frontier, start);
}

// Whether the dead leader `c` of the hunt is shown.  It must lie in step
// with both the alignment before the break and the one confirmed after
// it (whole packets on either side, nothing foreign, no fault counted),
// and no other leader that overlaps it, off its copies, may be in step
// with both as well: then the two alignments agree on where its packets
// lie, and every other reading of its characters needs a character added
// or lost that nothing shows.  In a run of one packet repeated, though, a
// rotation is in step where two faults cancel out, so its own boundaries
// must prove it neither early nor late, each of its packets must have
// been shown before (a rotation is a one-off), or no reading a few
// characters off it may have lived as long.  A locomotive packet and a
// turnout command between accessory packets that the jitter damaged come
// through so.
bool Qualifies(StreamAligner* a, const AlignChain& c, uint64_t brokeOff, uint64_t start) {
    if (!BetweenInStep(a, c, brokeOff, start) ||
        !(ProvenInside(a, c) || AllSeen(a, c) || AloneOverItsSpan(a, c)))
        return false;
    for (uint32_t j = 0; j < a->slipCount; j++) {
        const AlignChain& d = a->slips[j];
        if (d.start < c.frontier && d.frontier > c.start && OtherReading(a, c, d) &&
            BetweenInStep(a, d, brokeOff, start))
            return false;
    }
    return true;
}

// The gap between two alignments, cut with the least faults.  Where the
// rules above cannot tell which reading of a stretch between two
// alignments is true, the stretch is cut into tokens, each a double
// packet (damaged or not, a character or two longer or shorter) or a
// character added between packets, and each costs the faults it takes to
// explain: a unit none; a damaged double packet the edits between its
// copies (a character changed, added or lost), and no less than its count
// asks; what the jitter does to the 104 µs signal, a character added
// right after an H (its framing error) or shaken after one, half as much;
// a copy a character short one and a half, as that is rare.  SegmentShows
// says which chains the cuts place beyond doubt.
constexpr uint16_t SEG_NEVER = 0xFFFF;
constexpr uint16_t SEG_FAULT = 2;    // a character changed, or added
constexpr uint16_t SEG_FRAMING = 1;  // a character added right after a 104 µs H
constexpr uint16_t SEG_LOST = 3;     // a copy a character short: far rarer than one long
constexpr uint16_t SEG_DAMAGED = 3 * SEG_FAULT;  // at most, for a double packet of 18 or 36

// Token lengths: accessory double packets of 16 to 22 characters (up to
// two added or lost in either copy), locomotive ones of 35 to 37.
constexpr size_t SEG_ACCESSORY_SHORTEST = ALIGN_ACCESSORY_UNIT - 2;
constexpr size_t SEG_ACCESSORY_LONGEST = ALIGN_ACCESSORY_UNIT + 4;
constexpr size_t SEG_LOCO_SHORTEST = ALIGN_LOCO_UNIT - 1;
constexpr size_t SEG_LOCO_LONGEST = ALIGN_LOCO_UNIT + 1;

inline bool Differ(uint8_t x, uint8_t y, uint8_t mask, uint8_t clear) {
    return ((x ^ y) & mask) || !(CLASSES[x] & clear) || !(CLASSES[y] & clear);
}

inline uint16_t Distance(size_t x, size_t y) {
    return static_cast<uint16_t>(x > y ? x - y : y - x);
}

// Whether the character c[i] of a copy may be one the 104 µs signal's
// jitter changed: right after an H's framing error, or an L read as 0x07
// where the H after it began early, and that H; or one misframed after
// such a change, where the characters before it are none that an MM bit
// gives (a run of H trits after a framing error reads 04 08 11 22 3C).
inline bool Shaken(const uint8_t* c, size_t i) {
    if (c[i] == 0x07) return true;
    if (i == 0) return false;
    if (FramingAfter(c[i - 1]) || c[i - 1] == 0x07) return true;
    return CLASSES[c[i - 1]] == 0 && Shaken(c, i - 1);
}

// Whether c[i] may be a character that a framing error added: right after
// its H (FramingAdded), or the line high at the end of the characters
// misframed after it.
inline bool AddedByFraming(const uint8_t* c, size_t i) {
    if (i == 0) return false;
    if (FramingAdded(c[i - 1], c[i])) return true;
    return (c[i] == 0x3F || c[i] == 0x3E || c[i] == 0x3C) && CLASSES[c[i - 1]] == 0 &&
           Shaken(c, i - 1);
}

inline bool IsL(uint8_t c) {
    return (c & ACCESSORY_MASK) == ACCESSORY_MASK;
}

inline bool IsH(uint8_t c) {
    return (c & ACCESSORY_MASK) == 0;
}

// Whether `c` after an 0x07 is the H that began early, where the other
// copy reads an H (`other`): it then reads 0x3C, 0x38, 0x34, 0x30, 0x28 or
// 0x20 (every such H over seeds 1 to 300 of the line model).
inline bool EarlyH(uint8_t c, uint8_t other) {
    return !IsH(c) && (c & 0x03) == 0 && IsH(other);
}

// Whether u[i - 1], against v[j - 1], is the rest of an H that began early
// in copy u: after its 0x07 (an L in v), that H read as EarlyH, or the trit
// after that H changed.
inline bool EarlyInU(const uint8_t* u, size_t i, const uint8_t* v, size_t j) {
    if (i >= 2 && j >= 2 && u[i - 2] == 0x07 && IsL(v[j - 2]) && EarlyH(u[i - 1], v[j - 1]))
        return true;
    return i >= 3 && j >= 3 && u[i - 3] == 0x07 && IsL(v[j - 3]) && IsH(u[i - 2]) && IsH(v[j - 2]);
}

// The cost of the edits that make the accessory copies u (n characters)
// and v (m), at most 11 each, alike: a character changed, added or taken
// out is a fault; one added after an H, or changed where the jitter
// shakes it (Shaken), half a fault.
uint16_t CopyEdits(const uint8_t* u, size_t n, const uint8_t* v, size_t m) {
    uint16_t row[12];
    for (size_t j = 0; j <= m; j++) row[j] = static_cast<uint16_t>(SEG_FAULT * j);
    for (size_t i = 1; i <= n; i++) {
        uint16_t diagonal = row[0];
        row[0] = static_cast<uint16_t>(SEG_FAULT * i);
        const uint16_t outU = AddedByFraming(u, i - 1) ? SEG_FRAMING : SEG_FAULT;
        for (size_t j = 1; j <= m; j++) {
            const uint16_t outV = AddedByFraming(v, j - 1) ? SEG_FRAMING : SEG_FAULT;
            uint16_t change = 0;
            if (Differ(u[i - 1], v[j - 1], ACCESSORY_MASK, CLASS_ACCESSORY)) {
                // An H that began early reads the L before it 0x07 and
                // itself 0x3C, or the trit after it changed (an O then
                // reads 0x3F): one event, counted at the 0x07.
                if (EarlyInU(u, i, v, j) || EarlyInU(v, j, u, i))
                    change = 0;
                else if (Shaken(u, i - 1) || Shaken(v, j - 1))
                    change = SEG_FRAMING;
                else
                    change = SEG_FAULT;
            }
            uint16_t best = static_cast<uint16_t>(diagonal + change);
            if (row[j] + outU < best) best = static_cast<uint16_t>(row[j] + outU);
            if (row[j - 1] + outV < best) best = static_cast<uint16_t>(row[j - 1] + outV);
            diagonal = row[j];
            row[j] = best;
        }
    }
    return row[m];
}

// What a copy of n characters costs for its count alone: each character
// more than 9 half a fault at least, each one fewer one and a half (the
// jitter adds a character to one copy in ten and takes one from one in
// four hundred).
inline uint16_t CountCost(size_t n) {
    return static_cast<uint16_t>(n > MM_ACCESSORY_CHARS ? SEG_FRAMING * (n - MM_ACCESSORY_CHARS)
                                                        : SEG_LOST * (MM_ACCESSORY_CHARS - n));
}

// An accessory double packet of `length` characters at `c`: over the ways
// to split it into two copies, the edits between them, and no less than
// their counts cost.
uint16_t AccessoryTokenCost(const uint8_t* c, size_t length) {
    uint16_t best =
        static_cast<uint16_t>(SEG_DAMAGED + SEG_FAULT * Distance(length, ALIGN_ACCESSORY_UNIT));
    for (size_t first = MM_ACCESSORY_CHARS - 2; first <= MM_ACCESSORY_CHARS + 2; first++) {
        if (length < first + MM_ACCESSORY_CHARS - 2 || length > first + MM_ACCESSORY_CHARS + 2)
            continue;
        const uint16_t counted =
            static_cast<uint16_t>(CountCost(first) + CountCost(length - first));
        if (counted >= best) continue;
        uint16_t edits = CopyEdits(c, first, c + first, length - first);
        if (edits < counted) edits = counted;
        if (edits == 0) edits = SEG_FAULT;  // not a unit even where the copies agree
        if (edits < best) best = edits;
    }
    return best;
}

// The least characters in which `longer` (n + 1) with one of them taken
// out and `shorter` (n) differ.
uint16_t DifferWithOneOut(const uint8_t* longer, const uint8_t* shorter, size_t n) {
    uint16_t after = 0;  // with longer[0] taken out
    for (size_t i = 0; i < n; i++) after += Differ(longer[i + 1], shorter[i], 0xFF, CLASS_EXACT);
    uint16_t best = after, before = 0;
    for (size_t k = 1; k <= n; k++) {
        // longer[k] taken out instead of longer[k - 1]
        before += Differ(longer[k - 1], shorter[k - 1], 0xFF, CLASS_EXACT);
        after -= Differ(longer[k], shorter[k - 1], 0xFF, CLASS_EXACT);
        if (before + after < best) best = before + after;
    }
    return best;
}

// A locomotive double packet of `length` characters at `c`: the
// characters in which its copies differ, with one character added or lost
// in one copy a fault more.
uint16_t LocoTokenCost(const uint8_t* c, size_t length) {
    const size_t copy = MM_LOCO_CHARS;
    uint16_t faults;
    if (length == ALIGN_LOCO_UNIT) {
        faults = 1;  // not a unit even where the copies agree
        uint16_t differ = 0;
        for (size_t i = 0; i < copy; i++) differ += Differ(c[i], c[copy + i], 0xFF, CLASS_EXACT);
        if (differ > faults) faults = differ;
    } else if (length == ALIGN_LOCO_UNIT + 1) {
        const uint16_t first = DifferWithOneOut(c, c + copy + 1, copy);
        const uint16_t second = DifferWithOneOut(c + copy, c, copy);
        faults = static_cast<uint16_t>(1 + (first < second ? first : second));
    } else {
        const uint16_t first = DifferWithOneOut(c, c + copy, copy - 1);
        const uint16_t second = DifferWithOneOut(c + copy - 1, c, copy - 1);
        faults = static_cast<uint16_t>(1 + (first < second ? first : second));
    }
    const uint16_t cost = static_cast<uint16_t>(SEG_FAULT * faults);
    return cost < SEG_DAMAGED ? cost : SEG_DAMAGED;
}

// What the token of `length` characters at `at` costs.
uint16_t TokenCost(StreamAligner* a, uint64_t at, size_t length) {
    const uint8_t unit = UnitAt(a, at);
    if (unit >= ALIGN_ACCESSORY_UNIT && unit == length) return 0;  // the split accessory form too
    const uint8_t* c = a->chars + Offset(a, at, length);
    if (length == 1) return at > a->base && FramingAdded(c[-1], c[0]) ? SEG_FRAMING : SEG_FAULT;
    if (length == MM_ACCESSORY_CHARS) return SEG_DAMAGED;  // a copy without its twin
    return length >= SEG_LOCO_SHORTEST ? LocoTokenCost(c, length) : AccessoryTokenCost(c, length);
}

// The token lengths, in the order of segCost[][], rising.
constexpr size_t SEG_LENGTHS[SEG_TOKENS] = {
    1, MM_ACCESSORY_CHARS, 16, 17, 18, 19, 20, 21, 22, 35, 36, 37};
static_assert(SEG_LENGTHS[2] == SEG_ACCESSORY_SHORTEST && SEG_LENGTHS[8] == SEG_ACCESSORY_LONGEST &&
              SEG_LENGTHS[9] == SEG_LOCO_SHORTEST && SEG_LENGTHS[11] == SEG_LOCO_LONGEST);

// The least cost of cutting [from, to) into tokens: segFore[i - from] for
// [from, i), segBack[i - from] for [i, to).  The forward pass keeps what
// each token costs for the backward one.
void SegmentGap(StreamAligner* a, uint64_t from, uint64_t to) {
    const uint64_t n = to - from;
    for (uint64_t i = 0; i <= n; i++) a->segFore[i] = a->segBack[i] = SEG_NEVER;
    a->segFore[0] = 0;
    a->segBack[n] = 0;
    for (uint64_t i = 0; i < n; i++) {
        for (size_t k = 0; k < SEG_TOKENS && i + SEG_LENGTHS[k] <= n; k++) {
            const uint16_t cost = TokenCost(a, from + i, SEG_LENGTHS[k]);
            a->segCost[i][k] = static_cast<uint8_t>(cost);
            uint16_t& there = a->segFore[i + SEG_LENGTHS[k]];
            if (a->segFore[i] + cost < there) there = static_cast<uint16_t>(a->segFore[i] + cost);
        }
    }
    for (uint64_t i = n; i-- > 0;) {
        for (size_t k = 0; k < SEG_TOKENS && i + SEG_LENGTHS[k] <= n; k++) {
            const uint16_t cost =
                static_cast<uint16_t>(a->segBack[i + SEG_LENGTHS[k]] + a->segCost[i][k]);
            if (cost < a->segBack[i]) a->segBack[i] = cost;
        }
    }
}

// Whether chain `c` of the hunt lies in the gap [from, to) and holds an
// accessory double packet: the chains that the cut of the gap may show.
// A locomotive packet a character off reads as one much more often (its
// characters are all 0x3F or 0x00), so a chain of those alone is left to
// the rules above; next to an accessory packet it is in step with it.
bool CutMayShow(StreamAligner* a, const AlignChain& c, uint64_t from, uint64_t to) {
    if (c.units == 0 || c.start < from || c.frontier > to || to - from > ALIGN_SEGMENT)
        return false;
    bool accessory = false;
    for (uint64_t at = c.start; at < c.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return false;
        accessory |= unit != ALIGN_LOCO_UNIT;
        at += unit;
    }
    return accessory;
}

// The least cost of a cut of the gap [from, to) with no boundary at `at`:
// one of its tokens spans it, other than the token [same, at + 1).
uint32_t Spanning(const StreamAligner* a, uint64_t at, uint64_t from, uint64_t to, uint64_t same) {
    uint32_t best = ~0u;
    const uint64_t lo = at > from + SEG_LOCO_LONGEST ? at - SEG_LOCO_LONGEST : from;
    for (uint64_t i = lo; i < at; i++) {
        for (size_t k = 0; k < SEG_TOKENS && i + SEG_LENGTHS[k] <= to; k++) {
            const uint64_t j = i + SEG_LENGTHS[k];
            if (j <= at || (i == same && j == at + 1)) continue;
            const uint32_t cost =
                a->segFore[i - from] + a->segCost[i - from][k] + a->segBack[j - from];
            if (cost < best) best = cost;
        }
    }
    return best;
}

// Whether a boundary at `i` reads the copies of chain `c` as they are:
// one of its copies' boundaries (the framing error's character in a split
// unit on either side), or whole accessory copies before or after it;
// `framingAfter`, the character after it may be its last H's framing error.
bool InStepWith(StreamAligner* a, const AlignChain& c, uint64_t i, bool framingAfter) {
    if (i < c.start) return (c.start - i) % MM_ACCESSORY_CHARS == 0;
    if (i >= c.frontier)
        return (i - c.frontier) % MM_ACCESSORY_CHARS == 0 ||
               (framingAfter && i > c.frontier && (i - c.frontier - 1) % MM_ACCESSORY_CHARS == 0);
    uint64_t at = c.start;
    while (at + UnitAt(a, at) <= i) at += UnitAt(a, at);
    const uint64_t into = i - at;
    return into % MM_ACCESSORY_CHARS == 0 ||
           (UnitAt(a, at) == ALIGN_ACCESSORY_UNIT + 1 && into == MM_ACCESSORY_CHARS + 1);
}

// Whether the cuts of the gap [from, to) (SegmentGap) show chain `c`
// (CutMayShow): it lies on a cut with the least cost, and every cut with
// a boundary off its copies near it costs more than half a fault more, or
// every cut that reads across one of its boundaries costs more than a
// fault more (a fault elsewhere may put boundaries off its copies on a cut
// that reads it as it is); with `both`, the two.
bool SegmentShows(StreamAligner* a, const AlignChain& c, uint64_t from, uint64_t to, bool both) {
    const uint16_t least = a->segFore[to - from];
    if (a->segFore[c.start - from] + a->segBack[c.frontier - from] != least) return false;
    // Where its last copy ends in an H, the character after the chain may
    // be that H's framing error: its last unit read with it is the same
    // reading.
    const bool framingAfter = c.frontier < to && FramingAfter(a->chars[Offset(a, c.frontier - 1)]);
    bool spanned = false;  // a cut across one of its boundaries is close
    for (uint64_t at = c.start, last = NO_UNIT;; last = at, at += UnitAt(a, at)) {
        const uint64_t same = at == c.frontier && framingAfter ? last : NO_UNIT;
        spanned |= Spanning(a, at, from, to, same) <= uint32_t{least} + SEG_FAULT;
        if (at == c.frontier) break;
        // A unit that begins right after an H may begin with the character
        // its framing error added (FramingAdded); where the characters one
        // later read as a double packet too, that reading is as likely,
        // whatever the cut.
        if (at > a->base && FramingAdded(a->chars[Offset(a, at - 1)], a->chars[Offset(a, at)])) {
            const uint8_t later = UnitAt(a, at + 1);
            if ((later == ALIGN_ACCESSORY_UNIT || later == ALIGN_ACCESSORY_UNIT + 1) &&
                at + 1 + later <= to)
                return false;
        }
    }
    if (!spanned && !both) return true;
    if (spanned && both) return false;
    const uint64_t lo = c.start > from + ALIGN_LOCO_UNIT ? c.start - ALIGN_LOCO_UNIT : from;
    const uint64_t hi = c.frontier + ALIGN_LOCO_UNIT < to ? c.frontier + ALIGN_LOCO_UNIT : to;
    for (uint64_t i = lo; i <= hi; i++) {
        if (InStepWith(a, c, i, framingAfter)) continue;
        if (a->segFore[i - from] + a->segBack[i - from] <= least + SEG_FRAMING) return false;
    }
    return true;
}

// Shows the accessory double packets of the gap [from, start) that no
// chain of the hunt read, up to `limit`, where the cut of the gap alone
// shows them: as nothing else vouches for them, by both margins
// (SegmentShows).  `segmented`: segFore[] and segBack[] hold this gap's
// cut already.  Returns whether they do now.
bool ShowCutAlone(StreamAligner* a, uint64_t from, uint64_t start, uint64_t limit, bool segmented) {
    if (start - from > ALIGN_SEGMENT) return segmented;
    for (uint64_t at = a->noiseStart > from ? a->noiseStart : from;
         at + ALIGN_ACCESSORY_UNIT <= limit; at++) {
        const uint8_t unit = UnitAt(a, at);
        if ((unit != ALIGN_ACCESSORY_UNIT && unit != ALIGN_ACCESSORY_UNIT + 1) || at + unit > limit)
            continue;
        if (!segmented) SegmentGap(a, from, start);
        segmented = true;
        if (!SegmentShows(a, AlignChain{at, at + unit, 1, true}, from, start, true)) continue;
        ShowChain(a, at, at + unit);
        at += unit - 1;
    }
    return segmented;
}

// Shows the dead leaders of the hunt that Qualifies takes, in order, and
// what the cut of the gap alone shows, before and after them.
void ShowBetween(StreamAligner* a, uint64_t brokeOff, uint64_t start) {
    if (!a->aligned) return;
    // After a hunt so long that its oldest characters were given up, the
    // old alignment is out of reach.
    if (brokeOff < a->base) return;
    if (Foreign(a, brokeOff, start)) return;
    // Where the hunt's leaders overflowed, the oldest were let go, and the
    // rules that weigh them against each other cannot be applied; the cut
    // of the gap needs none of them.
    const uint32_t leaders = a->slipCount == ALIGN_CHAINS ? 0 : a->slipCount;
    // The gap is cut where a chain is left that the rules above do not
    // take, once for all of them.
    bool segmented = false;
    bool shown[ALIGN_CHAINS];
    uint64_t first = start;  // where the first chain shown begins
    for (uint32_t i = 0; i < leaders; i++) {
        const AlignChain& c = a->slips[i];
        shown[i] = false;
        if (c.start < a->noiseStart) continue;
        shown[i] = Qualifies(a, c, brokeOff, start);
        if (!shown[i] && CutMayShow(a, c, brokeOff, start)) {
            if (!segmented) SegmentGap(a, brokeOff, start);
            segmented = true;
            shown[i] = SegmentShows(a, c, brokeOff, start, false);
        }
        if (shown[i] && c.start < first) first = c.start;
    }
    // The held units given up as noise before the break are cut as well:
    // a double packet among them may still be placed.
    const uint64_t from =
        a->noiseStart < brokeOff && a->noiseStart >= a->base && !Foreign(a, a->noiseStart, start)
            ? a->noiseStart
            : brokeOff;
    if (from != brokeOff) segmented = false;
    segmented = ShowCutAlone(a, from, start, first, segmented);
    for (uint32_t i = 0; i < leaders; i++) {
        const AlignChain& c = a->slips[i];
        if (shown[i] && c.start >= a->noiseStart) ShowChain(a, c.start, c.frontier);
    }
    ShowCutAlone(a, from, start, start, segmented);
}

// The leader is the alignment now: the noise before it is handed on, and
// its units are read again as a synchronised chain.
void Confirm(StreamAligner* a) {
    uint64_t start = a->chains[0].start;
    // A dead leader that went on in step with the last alignment and
    // overlaps this one off its copies is a reading with as few faults as
    // this one, unless one added character explains the gap before this
    // chain: else a packet was damaged where the old alignment broke off
    // either way, and the character added or lost may lie before this
    // chain or inside the overlap.  Which reading is true there cannot be
    // told, so none of it is shown.
    const bool rivalled =
        a->aligned && a->inStepEnd > start && (start - a->inStepStart) % MM_ACCESSORY_CHARS != 0 &&
        !Reaches(a, a->inStepStart, start) && !OneCharacterAdded(a, a->deathAt, start);
    if (a->doubtful) {
        // The units of the last chain were never proven: none of them shown.
        a->heldFrom = a->deathAt = a->noiseStart;
    }
    const uint64_t brokeOff = a->deathAt;
    if (a->deathAt > a->heldFrom) start = SettleHeld(a, start);
    start = AfterSlip(a, brokeOff, start);
    // A new alignment that does not fit the old one across the gap may be
    // a wrong one that slipped into the true one at an unseen fault: its
    // units count only from its first proofs on.
    a->doubtful = a->aligned && start - a->noiseStart >= ALIGN_COMPETITOR_SPAN &&
                  !OneFault(a, a->noiseStart, start);
    if (rivalled) a->doubtful = true;
    if (start > a->noiseStart && a->aligned) a->counts.realignments++;
    if (!a->doubtful) ShowLoneBetween(a, brokeOff, start);
    // So is a chain between whose own packets prove it, even where the
    // new alignment waits for its proofs.
    ShowBetween(a, brokeOff, start);
    if (!a->doubtful) EmitNoise(a, start, false);
    a->aligned = true;
    a->synced = true;
    a->next = a->heldFrom = a->deathAt = a->lateProof = a->earlyProof = start;
    a->provenTo = 0;
    a->lastUnit = NO_UNIT;
}

// A dead chain whose first units fill a stretch between two edges
// exactly: a chain a character early or late would hold an edge
// character, so this is the alignment.  Both edges are needed; one could
// be a fault inside a packet.  Returns where the stretch ends, 0 if none.
uint64_t Bounded(StreamAligner* a, const AlignChain& chain) {
    if (chain.units == 0 || chain.frontier >= a->head) return 0;
    const uint8_t first = UnitAt(a, chain.start);
    const bool startEdge =
        (chain.start > a->base && (a->marks[Offset(a, chain.start - 1)] & MARK_PAUSE)) ||
        Edge(a, chain.start - 1, first);
    if (!startEdge) {
        // A foreign signal may end in a character that passes for an MM
        // one: an edge one character earlier will do where no unit begins
        // up to a locomotive unit before the chain (no reading of the
        // stretch that starts earlier).
        if (chain.start < a->base + ALIGN_LOCO_UNIT || !Edge(a, chain.start - 2, first)) return 0;
        for (uint64_t at = chain.start - ALIGN_LOCO_UNIT + 1; at < chain.start; at++)
            if (UnitAt(a, at) != UNIT_NONE) return 0;
    }
    // An edge after one of its units, not only where it died: a
    // locomotive run that a turnout command follows ends at the turnout's
    // first character, whatever happens after it.  Not after a double
    // packet split by a framing error: the jitter that split it leaves
    // characters no MM bit gives inside the next copies too, and a
    // rotation of the split form reads as well.
    for (uint64_t at = chain.start; at < chain.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        at += unit;
        if (unit == ALIGN_ACCESSORY_UNIT + 1) continue;
        if (Edge(a, at, unit)) return at;
    }
    return 0;
}

// Whether the leader's units over the span that the competitor `c` read
// were all shown before and the competitor's first unit never was: a
// central unit repeats its commands, a rotation that a fault made fit is
// a one-off, so such a competitor is no rival.
bool KnownAgainst(StreamAligner* a, const AlignChain& leader, const AlignChain& c) {
    if (c.units == 0) return false;
    const uint8_t first = UnitAt(a, c.start);
    if (first == UNIT_NONE || first == UNIT_WAIT || Seen(a, c.start, first)) return false;
    for (uint64_t at = leader.start; at < c.frontier && at < leader.frontier;) {
        const uint8_t unit = UnitAt(a, at);
        if (unit == UNIT_NONE || unit == UNIT_WAIT) return false;
        if (at + unit > c.start && !Seen(a, at, unit)) return false;
        at += unit;
    }
    return true;
}

// One step of the hunt; true when it confirmed a chain or must be asked
// again at once, false when it waits for characters.
bool Hunt(StreamAligner* a) {
    if (!a->leading) {
        while (true) {
            if (a->huntFrom >= a->head) return false;
            const uint8_t unit = UnitAt(a, a->huntFrom);
            if (unit == UNIT_WAIT) return false;
            if (unit != UNIT_NONE) break;
            a->huntFrom++;
        }
        a->chains[0] = AlignChain{a->huntFrom, a->huntFrom, 0, false};
        a->chainCount = 1;
        if (a->huntFirst == NO_UNIT) a->huntFirst = a->huntFrom;
        a->competitors = a->huntFrom + 1;
        a->leading = true;
    }
    AlignChain& leader = a->chains[0];
    // Competitors start within the leader's first two locomotive units (a
    // wrong leader may begin with a unit that a fault made valid, before
    // the true chain's first), and not after a pause: what follows a pause
    // is the next stretch of signal.
    const uint64_t segment = SegmentEnd(a, leader.start);
    const bool pauseAhead = (a->marks[Offset(a, segment - 1)] & MARK_PAUSE) != 0;
    uint64_t last = leader.start + ALIGN_COMPETITOR_SPAN;
    if (pauseAhead && segment - 1 < last) last = segment - 1;
    for (; a->competitors <= last; a->competitors++) {
        if (a->competitors >= a->head && !a->ended) break;
        const uint8_t unit = UnitAt(a, a->competitors);
        if (unit == UNIT_WAIT) break;
        if (unit != UNIT_NONE)
            a->chains[a->chainCount++] = AlignChain{a->competitors, a->competitors, 0, false};
    }
    Follow(a, &leader);
    bool alive = false;
    uint64_t lastDeath = 0;
    for (uint32_t i = 1; i < a->chainCount; i++) {
        AlignChain& c = a->chains[i];
        Follow(a, &c);
        if (c.frontier == leader.frontier) {  // merged: the same chain from here on
            a->chains[i--] = a->chains[--a->chainCount];
            continue;
        }
        // A chain a whole number of copies off reads the leader's copies
        // paired the other way: where they pair up, they are copies the
        // line carried, so it is no rival (a turnout command repeated reads
        // alike half a double packet later).
        if ((c.start - leader.start) % MM_ACCESSORY_CHARS == 0) continue;
        if (KnownAgainst(a, leader, c)) continue;
        if (!c.dead) alive = true;
        if (c.dead && c.units > 0 && c.frontier > lastDeath) lastDeath = c.frontier;
    }
    // Chains that led before and died count as well where they overlap.
    if (a->huntDeath > leader.start && a->huntDeath > lastDeath) lastDeath = a->huntDeath;
    const bool decided = a->competitors > last;
    if (decided && !alive && leader.units > 0) {
        // A unit never spans a pause, so a leader at or past it ended a unit there.
        const bool atPause = pauseAhead && leader.frontier >= segment;
        if (leader.frontier >= lastDeath + ALIGN_LOCO_UNIT || atPause) {
            Confirm(a);
            return true;
        }
    }
    if (leader.dead) {
        const uint64_t edge = Bounded(a, leader);
        if (edge > 0) {
            Confirm(a);
            // Its units up to the edge are proven: they are handed on when
            // read, whatever follows.
            if (edge > a->next) a->provenTo = edge;
            return true;
        }
    }
    if (leader.dead) {
        if (leader.start == a->huntFirst) a->huntFirstEnd = leader.frontier;
        if (leader.units > 0) {
            // Full (a hunt that long is given up soon): the oldest goes.
            if (a->slipCount == ALIGN_CHAINS) {
                std::memmove(a->slips, a->slips + 1, sizeof a->slips - sizeof a->slips[0]);
                a->slipCount--;
            }
            a->slips[a->slipCount++] = leader;
        }
        if (leader.units > 0 && leader.frontier > a->huntDeath) a->huntDeath = leader.frontier;
        // In step: whole copies after the point where the last alignment
        // broke off, with a character there that no MM bit gives (a spike
        // damaged a packet; nothing added or lost explains the break).
        if (a->aligned && leader.units > 0 && leader.start >= a->deathAt &&
            (leader.start - a->deathAt) % MM_ACCESSORY_CHARS == 0 &&
            leader.frontier > a->inStepEnd && Unclear(a, a->deathAt, leader.start)) {
            a->inStepStart = leader.start;
            a->inStepEnd = leader.frontier;
        }
        for (uint32_t i = 1; i < a->chainCount; i++) {
            const AlignChain& c = a->chains[i];
            if (c.dead && c.units > 0 && c.frontier > a->huntDeath) a->huntDeath = c.frontier;
        }
        a->huntFrom = leader.start + 1;
        a->leading = false;
        return true;
    }
    return false;
}

// Keeps the buffer from overflowing: moves the characters still needed to
// its front, giving up the oldest of a hunt that went on too long.
// The oldest position that the state still reads: the units held, and
// the noise not handed on yet, before the hunt or in doubt.
uint64_t OldestKept(const StreamAligner* a) {
    if (a->synced) {
        return a->doubtful && a->noiseStart < a->heldFrom ? a->noiseStart : a->heldFrom;
    }
    if (a->deathAt > a->heldFrom && a->heldFrom < a->noiseStart) return a->heldFrom;
    return a->noiseStart;
}

// Nothing confirmed in all this: the oldest part of the hunt is noise, and
// the units a dead chain held are handed on as they read.
void GiveUpHunt(StreamAligner* a) {
    ReleaseDead(a);
    const uint64_t cut = a->head - ALIGN_LOCO_UNIT;
    EmitNoise(a, cut, false);
    a->huntFrom = cut > a->huntFrom ? cut : a->huntFrom;
    a->leading = false;
    a->chainCount = 0;
}

// Room for `count` more characters.  What the state still reads stays,
// with ALIGN_HISTORY characters before it for the looks back at a
// boundary; where that would not leave the room, what is held is decided
// now, as it reads, rather than kept beyond the buffer.
void MakeRoom(StreamAligner* a, size_t count) {
    if (a->head - a->base + count <= ALIGN_BUFFER) return;
    // One packet repeated without change for this long has no boundary
    // that proves its alignment; it is handed on as it reads.
    if (a->synced && a->head - a->heldFrom + count > ALIGN_HUNT_LIMIT) Release(a, a->next);
    if (!a->synced && a->head - a->noiseStart + count > ALIGN_HUNT_LIMIT) GiveUpHunt(a);
    uint64_t keep = OldestKept(a);
    if (a->head - keep + count > ALIGN_BUFFER - ALIGN_HISTORY) {
        if (a->synced) {
            Release(a, a->next);
        } else {
            GiveUpHunt(a);
        }
        keep = OldestKept(a);
    }
    if (keep < a->base) keep = a->base;
    keep = keep - a->base > ALIGN_HISTORY ? keep - ALIGN_HISTORY : a->base;
    assert(a->head - keep + count <= ALIGN_BUFFER && "the aligner holds more than its buffer");
    if (a->head - keep + count > ALIGN_BUFFER) [[unlikely]]
        keep = a->head + count - ALIGN_BUFFER;
    const size_t n = static_cast<size_t>(a->head - keep);
    const size_t from = Offset(a, keep, n);
    std::memmove(a->chars, a->chars + from, n);
    std::memmove(a->raw, a->raw + from, n);
    std::memmove(a->stamps, a->stamps + from, n * sizeof a->stamps[0]);
    std::memmove(a->marks, a->marks + from, n);
    std::memmove(a->units, a->units + from, n);
    // Beyond the head nothing is known yet, nor is any pause.
    std::memset(a->marks + n, 0, ALIGN_BUFFER - n);
    std::memset(a->units + n, 0, ALIGN_BUFFER - n);
    a->base = keep;
}

// A full record in two words and a half, inline: a library copy is a
// call per record (20 million a day), which costs the whole decoding a
// twentieth of its speed.
inline void CopyRecord(uint8_t* to, const uint8_t* from, size_t count) {
    if (count != MM_LOCO_CHARS) {
        std::memcpy(to, from, count);
        return;
    }
    uint64_t first, second;
    uint16_t last;
    std::memcpy(&first, from, 8);
    std::memcpy(&second, from + 8, 8);
    std::memcpy(&last, from + 16, 2);
    std::memcpy(to, &first, 8);
    std::memcpy(to + 8, &second, 8);
    std::memcpy(to + 16, &last, 2);
}

void Advance(StreamAligner* a) {
    while (true) {
        if (a->synced) {
            MmDecoded decoded;
            const uint8_t unit = ReadUnit(a, a->next, &decoded);
            if (unit == UNIT_WAIT) return;
            if (unit == UNIT_NONE) {
                if (a->next >= a->head) return;
                // The held units wait for the next alignment to judge them.
                a->deathAt = a->next;
                StartHunt(a, a->next);
                continue;
            }
            if (a->lastUnit != NO_UNIT) {
                MarkProofs(a, a->lastUnit, a->next, unit);
                const uint64_t proven = a->lateProof < a->earlyProof ? a->lateProof : a->earlyProof;
                if (proven > a->heldFrom) Release(a, proven);
            }
            a->lastUnit = a->next;
            AlignRead& read = a->reads[ReadSlot(a->next)];
            read.at = a->next;
            read.decoded = decoded;
            read.length = unit;
            a->next += unit;
            // Edges prove the unit between them the same way: one after it
            // (a chain a character early would end on a clean character
            // there), one before it (a chain a character late would begin
            // on one).
            if (Edge(a, a->next, unit)) a->lateProof = a->next;
            if (Edge(a, a->lastUnit - 1, unit)) a->earlyProof = a->next;
            {
                const uint64_t proven = a->lateProof < a->earlyProof ? a->lateProof : a->earlyProof;
                if (proven > a->heldFrom && proven <= a->next) Release(a, proven);
            }
            // A unit that ends where the line paused ends a packet for sure.
            if ((a->marks[Offset(a, a->next - 1)] & MARK_PAUSE) || a->next == a->provenTo)
                Release(a, a->next);
            continue;
        }
        if (!Hunt(a)) return;
    }
}

}  // namespace

void StartAligner(StreamAligner* a, const AlignOptions& options, const AlignListener& listener) {
    a->options = options;
    a->listener = listener;
    std::memset(a->marks, 0, sizeof a->marks);
    std::memset(a->units, 0, sizeof a->units);
    std::memset(a->seen, 0, sizeof a->seen);
    a->counts = AlignCounts{};
    a->ended = false;
    a->aligned = false;
    a->base = a->head = 0;
    a->lastPause = 0;
    a->next = a->heldFrom = a->deathAt = a->lateProof = a->earlyProof = 0;
    a->doubtful = false;
    a->provenTo = 0;
    a->lastUnit = NO_UNIT;
    for (AlignRead& read : a->reads) read.at = NO_UNIT;
    StartHunt(a, 0);
}

void AlignRecord(StreamAligner* a, const uint8_t* chars, size_t count, uint32_t time,
                 bool pauseAfter) {
    if (count == 0) return;
    MakeRoom(a, count);
    const size_t at = Offset(a, a->head, count);
    if (a->options.invert) {
        CopyRecord(a->raw + at, chars, count);
        for (size_t i = 0; i < count; i++) a->chars[at + i] = chars[i] ^ 0x3F;
    } else {
        CopyRecord(a->chars + at, chars, count);
    }
    // marks[] and units[] are zero beyond the head (see MakeRoom).
    a->stamps[at + count - 1] = time;
    a->head += count;
    a->counts.chars += count;
    a->marks[at + count - 1] = MARK_RECORD_END;
    if (pauseAfter) {
        a->marks[at + count - 1] |= MARK_PAUSE;
        a->lastPause = a->head;
    }
    Advance(a);
}

void FlushAligner(StreamAligner* a) {
    a->ended = true;  // what waited for characters is decided now
    Advance(a);
    if (a->synced) {
        Release(a, a->next);
        StartHunt(a, a->next);
    }
    ReleaseDead(a);
    // Whatever no confirmed chain explains is noise.
    EmitNoise(a, a->head, true);
    a->huntFrom = a->head;
    a->leading = false;
}

const char* AlignNoiseName(AlignNoiseKind kind) {
    static const char* const NAMES[ALIGN_NOISE_KIND_COUNT] = {
        "lost character",     "extra character", "mismatch",
        "unclear characters", "foreign signal",  "cut off",
    };
    return kind < ALIGN_NOISE_KIND_COUNT ? NAMES[kind] : "noise";
}

const char* AlignReasonName(AlignNoiseReason reason) {
    if (reason < ALIGN_REASON_NOT_PROVEN)
        return AlignNoiseName(static_cast<AlignNoiseKind>(reason));
    return reason == ALIGN_REASON_NOT_PROVEN ? "alignment not proven"
           : reason == ALIGN_REASON_PERIODIC ? "periodic"
                                             : "noise";
}

const char* AlignNoiseWhat(const AlignNoise& noise) {
    return noise.reason >= ALIGN_REASON_NOT_PROVEN ? AlignReasonName(noise.reason)
                                                   : AlignNoiseName(noise.kind);
}

bool DecoderByName(const char* name, DecoderKind* kind) {
    if (std::strcmp(name, "rules") == 0) return *kind = DECODER_RULES, true;
    if (std::strcmp(name, "likely") == 0) return *kind = DECODER_LIKELY, true;
    return false;
}

static_assert(static_cast<int>(ALIGN_REASON_CUT) == ALIGN_NOISE_CUT &&
                  static_cast<int>(ALIGN_REASON_LOST) == ALIGN_NOISE_LOST,
              "the first reasons are the kinds");
