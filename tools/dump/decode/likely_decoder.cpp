// The decoder by the most likely reading; see likely_decoder.h.
#include "tools/dump/decode/likely_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/dump/decode/mm_units.h"

namespace {

constexpr uint8_t MARK_PAUSE = 0x01;
constexpr uint8_t MARK_RECORD_END = 0x02;
constexpr uint8_t NO_BIT = 0xFF;
constexpr size_t SOFT_BACK = UNIT_LOCO - 1;  // a reading may begin this far before soft noise
constexpr size_t SLIP = 2;                   // a start this many characters before `done`
constexpr uint64_t LEARN_EVERY = 2048;       // characters between two learnings of the alphabet
constexpr uint64_t LEARN_EARLY = 128;        // between two counts (or learnings) before it
constexpr float PERIODIC_MARGIN = 0.5f;      // a rival this close reads as well

inline size_t Offset(const LikelyDecoder* d, uint64_t at, uint64_t count = 1) {
    return BufferOffset(d->base, LIKELY_BUFFER, at, count);
}

// The characters counted for the alphabet.
uint64_t CharTotal(const LikelyDecoder* d) {
    uint64_t total = 0;
    for (unsigned c = 0; c < 64; c++) total += d->charCounts[c];
    return total;
}

// Whether the characters of either bit are frequent (each at least a
// twentieth of the stream).  A line that reads every pulse alike (0x00 for
// short and long, say, where the edges are far off) carries no bits: its
// one character reads as a packet of all long bits or all short ones at
// every offset, and no packet can be read from it.
void CountBits(LikelyDecoder* d) {
    const uint64_t total = CharTotal(d);
    uint64_t ones = 0, zeros = 0;
    for (unsigned c = 0; c < 64; c++) {
        if (d->locoBit[c] == 0) zeros += d->charCounts[c];
        if (d->locoBit[c] == 1) ones += d->charCounts[c];
    }
    d->bothBits = total < 64 || (zeros * 20 >= total && ones * 20 >= total);
}

// The 208 µs bit characters: exactly 0x3F and 0x00, and the characters
// the stream carries often (each at least a twentieth of them) where they
// are not these: an interface whose edges are asymmetric, or a UART that
// samples otherwise, reads short pulses as 0x3E or 0x20, say, and long
// ones as 0x00 or 0x20, now one, now the other.  A longer pulse holds the
// line low for more data bits: of the frequent characters, those nearer
// in set bits to the one with the most are short pulses (bit 0), those
// nearer to the one with the fewest long ones (bit 1), an even split
// neither.  The accessories' own characters are not taken.
void LearnAlphabet(LikelyDecoder* d) {
    std::memset(d->locoBit, NO_BIT, sizeof d->locoBit);
    d->skewed = false;
    d->locoBit[MM_CHAR_BIT0] = 0;
    d->locoBit[MM_CHAR_BIT1] = 1;
    d->learnedAt = d->counts.chars;
    const uint64_t total = CharTotal(d);
    if (total < 64) return CountBits(d);
    const auto frequent = [&](unsigned c) {
        const bool accessoryOnly = (CLASSES[c] & CLASS_ACCESSORY) && !(CLASSES[c] & CLASS_EXACT);
        return !accessoryOnly && d->charCounts[c] * 20 >= total;
    };
    int most = -1, fewest = 7;
    for (unsigned c = 0; c < 64; c++) {
        if (!frequent(c)) continue;
        const int set = __builtin_popcount(c);
        if (set > most) most = set;
        if (set < fewest) fewest = set;
    }
    if (most <= fewest) return CountBits(d);
    for (unsigned c = 0; c < 64; c++) {
        if (!frequent(c) || c == MM_CHAR_BIT0 || c == MM_CHAR_BIT1) continue;
        const int set = __builtin_popcount(c);
        if (2 * set > most + fewest) d->locoBit[c] = 0;
        if (2 * set < most + fewest) d->locoBit[c] = 1;
        d->skewed |= d->locoBit[c] != NO_BIT;
    }
    CountBits(d);
}

// A fault's cost: the share of noise events of damage among the events
// so far, with a prior of one in fifty.
float FaultCost(const LikelyDecoder* d) {
    const double rate = static_cast<double>(d->faults + 1) /
                        static_cast<double>(d->counts.packets + d->faults + 50);
    const float cost = static_cast<float>(-std::log(rate));
    return cost < LIKELY_FAULT_MIN   ? LIKELY_FAULT_MIN
           : cost > LIKELY_FAULT_MAX ? LIKELY_FAULT_MAX
                                     : cost;
}

// A fault's cost as this line has shown it, without FaultCost's floor:
// its faults against the double packets its characters would hold, with
// a prior of one in 150 (LIKELY_SHOW_MARGIN's ratio: a line not yet seen
// to fail is taken at that word).
float LineFault(const LikelyDecoder* d) {
    const double rate = static_cast<double>(d->unclearFaults + 1) /
                        static_cast<double>(d->counts.chars / UNIT_LOCO + d->unclearFaults + 150);
    return static_cast<float>(-std::log(rate));
}

// A unit's content as one number, never 0: a locomotive's by the bits of
// its first copy in the learned alphabet (the same packet may read 0x3E
// in one copy and 0x3F in the next), an accessory's by its copy under the
// mask.
inline uint64_t KeyOfBits(uint32_t bits) {
    const uint64_t h = (bits | 1ull << 40) * 0x9E3779B97F4A7C15ull;
    return (h ^ (h >> 29)) | 1;
}

uint64_t UnitKey(const LikelyDecoder* d, const uint8_t* c, uint8_t length) {
    if (length != UNIT_LOCO) return CopyHash(c, length);
    uint32_t bits = 0;
    for (size_t i = 0; i < MM_RECORD_CHARS; i++)
        bits |= static_cast<uint32_t>(d->locoBit[c[i]] & 1) << i;
    return KeyOfBits(bits);
}

inline bool SeenKey(const LikelyDecoder* d, uint64_t h) {
    return d->seen[(h >> 40) % LIKELY_SEEN] == h;
}

bool Seen(const LikelyDecoder* d, const uint8_t* c, uint8_t length) {
    const uint64_t h = UnitKey(d, c, length);
    return d->seen[(h >> 40) % LIKELY_SEEN] == h;
}

// A locomotive double packet of 36 characters in the learned alphabet.
bool LocoUnit(const LikelyDecoder* d, const uint8_t* c, MmDecoded* decoded) {
    uint32_t bits;
    if (SameLocoCopies(c) && MmExactLocoBits(c, &bits)) {
        MmDecodeLocoBits(bits, decoded);
    } else {
        // Most offsets fail at their first character or two: the copies'
        // bits differ, or a character is no bit.
        uint32_t first = 0;
        for (size_t i = 0; i < MM_RECORD_CHARS; i++) {
            const uint8_t x = d->locoBit[c[i]];
            if (x == NO_BIT || x != d->locoBit[c[i + MM_RECORD_CHARS]]) return false;
            first |= static_cast<uint32_t>(x) << i;
        }
        MmDecodeLocoBits(first, decoded);
    }
    return decoded->kind == MM_KIND_LOCO || decoded->kind == MM_KIND_IDLE;
}

// Whether the `count` characters `c` are one character repeated.
bool OneCharacter(const uint8_t* c, size_t count) {
    for (size_t i = 1; i < count; i++)
        if (c[i] != c[0]) return false;
    return true;
}

// Whether the `count` characters `c` are each one that a 104 µs trit gives
// exactly, or the character an H's framing error adds.
bool ExactTrits(const uint8_t* c, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const uint8_t x = c[i];
        if (x != MM_ACC_CHAR_L && x != MM_ACC_CHAR_O && x != MM_ACC_CHAR_H && x != MM_ACC_CHAR_U &&
            !FramingCharacter(x))
            return false;
    }
    return true;
}

// The unit that starts at `at` and ends by `limit`: its length, 0 none.
// No accessory unit of one character repeated: it reads the same at every
// offset of its run, so nothing but the run's ends places it, and it is
// what a line gives that reads every 104 µs pulse alike (0x04 for all of
// them where the edges are far off: one function packet for every
// turnout command).  Nor a locomotive unit of one character (loco 80 at
// stop, all short bits; 40 at step 14, all long), but where the packet
// shown before ends and the run begins: elsewhere only the run's ends
// place it, and a line that merges its bits reads runs of 0x20 between
// foreign bursts.  Where the line reads a locomotive bit a bit off (the
// alphabet takes a character other than 0x3F or 0x00), an accessory unit
// only of characters a 104 µs trit gives exactly: its pulses are a
// quarter of a long bit's, and such a line reads a trit as another's
// character where the trit before it moves the edge (O as 0x00, an H,
// after a U), the same in both copies.
uint8_t ReadUnit(const LikelyDecoder* d, uint64_t at, uint64_t limit, MmDecoded* decoded) {
    if (at + UNIT_ACCESSORY > limit) return 0;
    const uint64_t have = limit - at < UNIT_LOCO ? limit - at : UNIT_LOCO;
    const uint8_t* c = d->chars + Offset(d, at, have);
    if (have == UNIT_LOCO && d->bothBits && LocoUnit(d, c, decoded) &&
        (!OneCharacter(c, UNIT_LOCO) || (at == d->done && d->start != START_SOFT)))
        return UNIT_LOCO;
    // Both accessory forms need the first trit in both copies: the second
    // copy begins 9 characters on, or 10 after the framing error's one.
    if ((c[0] ^ c[MM_ACCESSORY_CHARS]) & ACCESSORY_MASK &&
        (c[0] ^ c[MM_ACCESSORY_CHARS + 1]) & ACCESSORY_MASK)
        return 0;
    if (OneCharacter(c, UNIT_ACCESSORY)) return 0;
    if (d->skewed && !ExactTrits(c, have > UNIT_ACCESSORY ? UNIT_SPLIT : UNIT_ACCESSORY)) return 0;
    if (AccessoryUnit(c, decoded)) return UNIT_ACCESSORY;
    if (have > UNIT_ACCESSORY && SplitAccessoryUnit(c, decoded)) return UNIT_SPLIT;
    return 0;
}

// The stamp of the record that holds the character at `at`.
uint32_t StampAt(const LikelyDecoder* d, uint64_t at) {
    size_t i = Offset(d, at);
    while (!(d->marks[i] & MARK_RECORD_END)) i++;
    return d->stamps[i];
}

const uint8_t* Shown(const LikelyDecoder* d, uint64_t at, size_t count) {
    return (d->options.invert ? d->raw : d->chars) + Offset(d, at, count);
}

// After an event that ends at `to`: a pause there makes it a hard boundary.
void Passed(LikelyDecoder* d, uint64_t to, LikelyStart start) {
    d->done = to;
    d->decideAt = 0;
    d->start = start;
    if (to > d->base && (d->marks[Offset(d, to - 1)] & MARK_PAUSE)) {
        d->start = START_HARD;
        d->afterPause = to;
    }
}

// The characters [from, to) as one noise event to the listener; `reason`
// ALIGN_REASON_COUNT: what they look like.
void DeliverNoise(LikelyDecoder* d, uint64_t from, uint64_t to, AlignNoiseReason reason, int rival,
                  bool cut) {
    AlignNoise noise;
    const uint32_t count = static_cast<uint32_t>(to - from);
    DescribeNoise(&noise, from, count, d->chars + Offset(d, from, count), cut);
    noise.startTime = StampAt(d, from);
    noise.endTime = StampAt(d, to - 1);
    if (reason != ALIGN_REASON_COUNT) noise.reason = reason;
    noise.rival = static_cast<int8_t>(rival);
    noise.chars = Shown(d, from, noise.count);
    if (noise.reason < ALIGN_REASON_CUT) d->faults++;
    if (noise.reason < ALIGN_REASON_CUT && noise.unclear > 0) d->unclearFaults++;
    d->counts.disturbances++;
    d->listener.noise(d->listener.context, noise);
}

// The undecided readings held back to be handed on as one event.
void FlushHeld(LikelyDecoder* d) {
    if (d->heldTo <= d->heldFrom) return;
    DeliverNoise(d, d->heldFrom, d->heldTo, d->heldReason, d->heldRival, false);
    d->heldFrom = d->heldTo = 0;
}

// The characters [done, to) are noise.  Undecided readings in a row (a
// packet repeated for seconds) are one event, held back at most
// LIKELY_NOISE_HELD characters; anything else hands them on first.
void EmitNoise(LikelyDecoder* d, uint64_t to, AlignNoiseReason reason, int rival, bool cut) {
    if (to <= d->done) return;
    const bool undecided = reason == ALIGN_REASON_PERIODIC || reason == ALIGN_REASON_NOT_PROVEN;
    if (undecided && d->heldTo == d->done && d->heldTo > d->heldFrom && d->heldReason == reason) {
        d->heldTo = to;
    } else {
        FlushHeld(d);
        if (undecided) {
            d->heldFrom = d->done;
            d->heldTo = to;
            d->heldReason = reason;
            d->heldRival = static_cast<int8_t>(rival);
        } else {
            DeliverNoise(d, d->done, to, reason, rival, cut);
        }
    }
    Passed(d, to, START_SOFT);
    d->sync = LIKELY_HUNT;
    if (d->start == START_HARD) FlushHeld(d);
}

// `key`: the unit's UnitKey where the caller has it, 0 not.
void EmitPacket(LikelyDecoder* d, uint64_t at, uint8_t length, const MmDecoded& decoded,
                uint64_t key = 0) {
    if (length == UNIT_SPLIT) {
        // A unit in the reading, an added character on the line.
        EmitNoise(d, at + length, ALIGN_REASON_ADDED, 0, false);
        Passed(d, at + length, START_LOCKED);
        d->sync = LIKELY_LOCKED;
        return;
    }
    FlushHeld(d);
    const size_t offset = Offset(d, at, length);
    const uint64_t h = key ? key : UnitKey(d, d->chars + offset, length);
    d->seen[(h >> 40) % LIKELY_SEEN] = h;
    AlignPacket packet;
    packet.index = at;
    packet.time = StampAt(d, at + length - 1);
    packet.length = length;
    packet.chars = Shown(d, at, length);
    packet.decoded = decoded;
    if (d->sync != LIKELY_LOCKED) d->counts.realignments++;
    d->counts.packets++;
    d->counts.packetChars += length;
    Passed(d, at + length, START_LOCKED);
    d->sync = LIKELY_LOCKED;
    d->listener.packet(d->listener.context, packet);
}

// The first pause at or after `from`, as the position after it; 0 none.
uint64_t PauseFrom(const LikelyDecoder* d, uint64_t from) {
    if (d->lastPause <= from) return 0;
    for (uint64_t i = from; i < d->head; i++)
        if (d->marks[Offset(d, i)] & MARK_PAUSE) return i + 1;
    return 0;
}

bool RotatedCopy(const LikelyDecoder* d, uint64_t at);

enum FastResult { FAST_SHOWN, FAST_WAIT, FAST_SLOW };

// Locked: an accessory double packet at `at` (the framing error's
// character between its copies or not) is handed on at once where it was
// shown before or a unit reads right after it, the chain going on; no
// pause ahead, and the characters after it have come.
FastResult FastAccessory(LikelyDecoder* d, uint64_t at) {
    if (d->head < at + UNIT_SPLIT + UNIT_LOCO) return d->ended ? FAST_SLOW : FAST_WAIT;
    MmDecoded decoded, next;
    const uint8_t length = ReadUnit(d, at, d->head, &decoded);
    if (length != UNIT_ACCESSORY && length != UNIT_SPLIT) return FAST_SLOW;
    const bool seen = Seen(d, d->chars + Offset(d, at, length), length);
    if (!seen && ReadUnit(d, at + length, d->head, &next) == 0) return FAST_SLOW;
    EmitPacket(d, at, length, decoded);
    return FAST_SHOWN;
}

// Locked, no pause ahead: a clean locomotive double packet at `done` is
// shown at once, unless it may be a rotation (below).
FastResult FastPath(LikelyDecoder* d) {
    const uint64_t at = d->done;
    if (d->lastPause > at) return FAST_SLOW;
    if (d->head < at + UNIT_LOCO) return d->ended ? FAST_SLOW : FAST_WAIT;
    const uint8_t* c = d->chars + Offset(d, at, UNIT_LOCO);
    uint32_t bits;
    if (!SameLocoCopies(c) || !MmExactLocoBits(c, &bits)) return FastAccessory(d, at);
    if (!d->bothBits) return FAST_SLOW;
    MmDecoded decoded;
    MmDecodeLocoBits(bits, &decoded);
    if (decoded.kind != MM_KIND_LOCO && decoded.kind != MM_KIND_IDLE) return FAST_SLOW;
    // A packet not shown before may be a rotation that a hidden fault
    // left clean: the resolver reads it with what follows.  (Shown at once
    // unless its copy was the copy before it rotated or one a character or
    // two off it was shown before, the line table showed packets never sent
    // on three of its rows.)
    const uint64_t key = KeyOfBits(bits & ((1u << MM_RECORD_CHARS) - 1));
    if (!SeenKey(d, key)) return FAST_SLOW;
    EmitPacket(d, at, UNIT_LOCO, decoded, key);
    return FAST_SHOWN;
}

// A locomotive's state as its packets carry it (function packets carry
// the speed too).
inline uint32_t StateOf(const MmDecoded& m) {
    return static_cast<uint32_t>(m.f0 & 3) << 4 | static_cast<uint32_t>(m.speed + 1);
}

// The entry of the window's table for `key`, fresh (generation not this
// window's) or the one already made.
LikelyState* StateEntry(LikelyDecoder* d, uint32_t key) {
    size_t slot = (key * 2654435761u) % LIKELY_STATES;
    while (d->states[slot].generation == d->generation && d->states[slot].key != key)
        slot = (slot + 1) % LIKELY_STATES;
    return &d->states[slot];
}

// A state's packets: a speed packet carries it, a function packet does.
constexpr uint32_t KIND_SPEED = 1, KIND_FUNCTION = 2;

// Notes that a packet of `kind` carries what `key` names.
void NoteKind(LikelyDecoder* d, uint32_t key, uint32_t kind) {
    LikelyState* st = StateEntry(d, key);
    if (st->generation != d->generation)
        *st = LikelyState{d->generation, key, kind, false, 0, 0};
    else
        st->value |= kind;
}

// Whether a packet of `kind` carries what `key` names in this window.
bool Carries(LikelyDecoder* d, uint32_t key, uint32_t kind) {
    const LikelyState* st = StateEntry(d, key);
    return st->generation == d->generation && (st->value & kind) != 0;
}

// A refresh: the state in a speed packet and in a function packet.
bool Refresh(LikelyDecoder* d, uint32_t key) {
    return Carries(d, key, KIND_SPEED) && Carries(d, key, KIND_FUNCTION);
}

// Whether the locomotive unit at window position `p` is a packet of the
// same kind as `m` for the same address whose state differs from it in
// two controls or more: the drive (speed and direction: one knob, and
// MM1's direction change is a speed code), F0, a function.
bool TwoControls(const LikelyDecoder* d, size_t p, const MmDecoded& m) {
    if (d->gap.units[p].length != UNIT_LOCO) return false;
    const MmDecoded& q = d->gapDecoded[p];
    if (q.kind != MM_KIND_LOCO || q.address != m.address || q.format != m.format ||
        q.functionMask != m.functionMask)
        return false;
    const bool drive = q.speed != m.speed || q.direction != m.direction;
    const int changed = drive + (q.f0 != m.f0) + (q.functionState != m.functionState);
    return changed >= 2;
}

// Whether window positions `p` and `q` hold locomotive units of one
// address, and for RUN_PACKET of one packet of it (the speed packet, or
// one function's: MmDecoded::functionMask).
bool SameRun(const LikelyDecoder* d, size_t p, size_t q, LikelyRun run) {
    const GapResolver& g = d->gap;
    const MmDecoded &a = d->gapDecoded[p], &b = d->gapDecoded[q];
    return g.units[p].length == UNIT_LOCO && g.units[q].length == UNIT_LOCO &&
           a.kind == MM_KIND_LOCO && b.kind == MM_KIND_LOCO && a.address == b.address &&
           (run == RUN_ADDRESS || a.functionMask == b.functionMask);
}

// Whether the run from `first`, a double packet apart, is `count` units
// long or longer.
bool RunOf(const LikelyDecoder* d, size_t first, size_t count, LikelyRun run) {
    for (size_t k = 1; k < count; k++) {
        const size_t p = first + k * UNIT_LOCO;
        if (p >= d->gap.count || !SameRun(d, first, p, run)) return false;
    }
    return true;
}

// Whether a locomotive unit of `address` (and for RUN_PACKET of
// `functionMask`) starts at window position `from` or at a copy's multiple
// after it: at that alignment, from there on.
bool RunFrom(const LikelyDecoder* d, size_t from, int address, uint8_t functionMask,
             LikelyRun run) {
    for (size_t p = from; p < d->gap.count; p += MM_LOCO_CHARS) {
        const MmDecoded& m = d->gapDecoded[p];
        if (d->gap.units[p].length == UNIT_LOCO && m.kind == MM_KIND_LOCO && m.address == address &&
            (run == RUN_ADDRESS || m.functionMask == functionMask))
            return true;
    }
    return false;
}

// What the locomotive unit at `j` costs where its run begins right where
// another run ended for good in the window: a run of a double packet
// repeated that stops, the next one repeated in its place.  A central
// refreshes every locomotive it knows in turn, an MM2 one by its speed
// packet and its function packets alternately; one locomotive alone on
// the line, read a trit or more off, reads a new address where its speed
// changes (a run of one address after another's), or an MM2 function
// packet in place of a speed packet (of one packet of the address after
// another).  The run's first unit pays: a reading that leaves it out has a
// fault between the two runs.  (The packets shown last are no such run:
// weighed against the reading after a fault, they kept a rotation shown
// once on through every fault after it.)
float HandoverCost(const LikelyDecoder* d, size_t j, LikelyRun run) {
    const GapResolver& g = d->gap;
    if (j < UNIT_LOCO || d->gapRunBack[run][j] != 1 || !RunOf(d, j, LIKELY_HANDOVER_RUN, run))
        return 0;
    const size_t i = j - UNIT_LOCO;
    if (g.units[i].length != UNIT_LOCO || d->gapDecoded[i].kind != MM_KIND_LOCO ||
        d->gapRunBack[run][i] < LIKELY_HANDOVER_RUN)
        return 0;
    const MmDecoded &x = d->gapDecoded[i], &m = d->gapDecoded[j];
    // Another address's run of packets is the address run's case.
    if (run == RUN_PACKET && x.address != m.address) return 0;
    return RunFrom(d, i + MM_LOCO_CHARS, x.address, x.functionMask, run) ? 0 : LIKELY_HANDOVER;
}

// MM semantics, for the locomotive units of the window, each judged among
// the units that start at the same position modulo a copy (the units of
// one alignment, and of the alignments that pair its copies otherwise):
// - a central refreshes a locomotive with its speed packet and its
//   function packets in turn, all with the same address, F0 and speed: a
//   state that a speed packet and a function packet carry is such a
//   refresh (LIKELY_REFRESH_BONUS off; two packets of one kind are not:
//   the rotations of two new commands in a row may read as them);
// - an MM2 function packet that the window repeats without a speed
//   packet of its locomotive that carries its state is no refresh: the
//   rotations of an MM1 locomotive's packets read as such, and after a
//   change of speed as function packets at a speed their speed packets
//   never had (LIKELY_NO_REFRESH).  (A speed packet without function
//   packets is: a central may refresh the speed alone.)
// - the 28-step half step in F0 is rare; the rotations of a stream of
//   packets read as it often (LIKELY_ODD_STATE).  (Two states of one
//   address are not: a change of speed gives them to the true reading,
//   while its rotation reads two addresses.)
// - a command changes one control (TwoControls): a packet whose state
//   differs from its locomotive's packet a double packet before in two
//   costs LIKELY_TWO_CONTROLS.  One MM1 locomotive whose speed alone
//   changes reads, a trit off, as a change of F0, or of F0 and speed.
// - a locomotive's refresh does not stop for good where another's begins
//   (HandoverCost): one locomotive alone, read a trit or more off, reads
//   a new address where its speed changes.
void Semantics(LikelyDecoder* d) {
    GapResolver* g = &d->gap;
    d->generation++;
    constexpr uint32_t BY_STATE = 1u << 30;
    for (size_t pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < g->count; i++) {
            if (g->units[i].length != UNIT_LOCO) continue;
            const MmDecoded& m = d->gapDecoded[i];
            if (m.kind != MM_KIND_LOCO) continue;
            const uint32_t where = static_cast<uint32_t>((d->gapFrom + i) % MM_LOCO_CHARS) << 20 |
                                   static_cast<uint32_t>(m.address) << 8;
            const uint32_t byState = BY_STATE | where | StateOf(m);
            const bool function = m.format == MM_FORMAT_MM2 && m.functionMask != 0;
            const bool mm2 = m.format == MM_FORMAT_MM2;
            if (pass == 0) {
                // Its runs' units up to it (those before it are done).
                for (size_t run = 0; run < RUN_KINDS; run++) {
                    uint16_t* back = d->gapRunBack[run];
                    back[i] =
                        i >= UNIT_LOCO && SameRun(d, i, i - UNIT_LOCO, static_cast<LikelyRun>(run))
                            ? static_cast<uint16_t>(back[i - UNIT_LOCO] + 1)
                            : 1;
                }
                if (mm2) NoteKind(d, byState, function ? KIND_FUNCTION : KIND_SPEED);
                continue;
            }
            float& cost = g->units[i].cost;
            const float repeats = static_cast<float>(d->gapRepeats[i]);
            if (mm2 && Refresh(d, byState)) cost -= LIKELY_REFRESH_BONUS / repeats;
            if (m.f0 == MM_F0_HALF_STEP) cost += LIKELY_ODD_STATE;
            if (i >= UNIT_LOCO && TwoControls(d, i - UNIT_LOCO, m)) cost += LIKELY_TWO_CONTROLS;
            cost += HandoverCost(d, i, RUN_ADDRESS) + HandoverCost(d, i, RUN_PACKET);
            if (function && d->gapRepeats[i] >= LIKELY_REFRESH_FUNCTIONS &&
                !Carries(d, byState, KIND_SPEED))
                cost += LIKELY_NO_REFRESH / repeats;
        }
    }
}

// Repetition: a central sends every command as several double packets,
// a fault's rotation of one reads once.  A unit never shown before whose
// copy no other unit of the window repeats (a copy or more away) costs
// LIKELY_ONE_OFF.  And what a packet means is evidence once, however
// often the window repeats it: the idle packet's LIKELY_IDLE_BONUS and a
// packet shown before's LIKELY_SEEN_BONUS are shared among the units of
// one reading that carry it (counted as one reading holds them, none
// overlapping the one before: the units that pair the copies the other
// way are the same packets).  Counted per unit, the bonus of a run that
// reads a packet shown before outweighed any reading of a new command:
// one locomotive's new speed, read two trits off, was its old one.
void Repetition(LikelyDecoder* d) {
    GapResolver* g = &d->gap;
    d->generation++;
    for (size_t pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < g->count; i++) {
            const uint8_t length = g->units[i].length;
            if (!length) continue;
            const uint64_t h = d->gapKey[i];
            const uint32_t key = static_cast<uint32_t>(h >> 32) | 1;
            const uint32_t at = static_cast<uint32_t>(i);
            LikelyState* st = StateEntry(d, key);
            if (pass == 0) {
                // value: the first position; several: one a copy or more
                // after it; repeats: as one reading holds them, up to `end`.
                if (st->generation != d->generation)
                    *st = LikelyState{d->generation, key, at, false, 1, at + length};
                else if (at >= st->value + MM_ACCESSORY_CHARS * 2)
                    st->several = true;
                if (at >= st->end) st->repeats++, st->end = at + length;
                continue;
            }
            d->gapRepeats[i] = static_cast<uint16_t>(std::min<uint32_t>(st->repeats, 0xFFFF));
            const bool seen = SeenKey(d, h);
            if (!st->several && !seen) g->units[i].cost += LIKELY_ONE_OFF;
            // Decide gave such a unit the whole bonus; its share is kept.
            // (Written as the share alone the sum rounds otherwise, and one
            // of 11 million packets on the tuned family changes.)
            if (st->repeats > 1 && seen)
                g->units[i].cost +=
                    LIKELY_SEEN_BONUS - LIKELY_SEEN_BONUS / static_cast<float>(st->repeats);
            if (d->gapDecoded[i].kind == MM_KIND_IDLE && length == UNIT_LOCO)
                g->units[i].cost -= LIKELY_IDLE_BONUS / static_cast<float>(st->repeats);
        }
    }
}

// The bits of the 18 characters at stream position `at` in the learned
// alphabet; false where one is no bit or the characters are not all kept.
bool CopyBits(const LikelyDecoder* d, uint64_t at, uint32_t* bits) {
    if (at < d->base || at < d->afterPause || at + MM_RECORD_CHARS > d->head) return false;
    const uint8_t* c = d->chars + Offset(d, at, MM_RECORD_CHARS);
    uint32_t b = 0;
    for (size_t i = 0; i < MM_RECORD_CHARS; i++) {
        if (d->locoBit[c[i]] == NO_BIT) return false;
        b |= static_cast<uint32_t>(d->locoBit[c[i]]) << i;
    }
    *bits = b;
    return true;
}

// A lost or added character can leave a double packet whole and the
// reading after it some characters off: in a packet repeated, the copy
// then differs from the copy before it, and is that copy rotated
// (RotatedCopy: the locomotive copy at `at`).  Such a unit is a slip and
// costs the fault it hides (Slips); a central's new command is next to
// never a rotation of the last one.
// A copy's bits (CopyBits) read `k` characters later, 1..17.
inline uint32_t RotatedBits(uint32_t bits, unsigned k) {
    constexpr uint32_t ALL = (1u << MM_RECORD_CHARS) - 1;
    return ((bits >> k) | (bits << (MM_RECORD_CHARS - k))) & ALL;
}

bool RotatedCopy(const LikelyDecoder* d, uint64_t at) {
    uint32_t own, before;
    if (at < MM_RECORD_CHARS || !CopyBits(d, at, &own)) return false;
    if (!CopyBits(d, at - MM_RECORD_CHARS, &before) || before == own) return false;
    for (unsigned k = 1; k < MM_RECORD_CHARS; k++)
        if (RotatedBits(before, k) == own) return true;
    return false;
}

void Slips(LikelyDecoder* d, float fault) {
    GapResolver* g = &d->gap;
    for (size_t i = 0; i < g->count; i++)
        if (g->units[i].length == UNIT_LOCO && RotatedCopy(d, d->gapFrom + i))
            g->units[i].cost += fault;
}

// How many characters within a double packet before [from, to) and after
// it are MM bits a bit off that the learned alphabet does not take (0x3E
// where the line reads 0x3F): a misread MM signal.  None where a character
// there is one no MM bit or trit gives (two to four data bits set): a
// foreign burst, whose characters read as such bits too (mfx's do).
int NearMisses(const LikelyDecoder* d, uint64_t from, uint64_t to) {
    int misses = 0;
    const uint64_t lo = from > d->base + UNIT_LOCO ? from - UNIT_LOCO : d->base;
    const uint64_t hi = to + UNIT_LOCO < d->head ? to + UNIT_LOCO : d->head;
    for (uint64_t at = lo; at < hi; at++) {
        if (at >= from && at < to) continue;
        const uint8_t c = d->chars[Offset(d, at)];
        const int set = __builtin_popcount(c & 0x3F);
        misses += c < 0x40 && d->locoBit[c] == NO_BIT && (set == 1 || set == 5) &&
                  !(CLASSES[c] & CLASS_ACCESSORY);
        if (set >= 2 && set <= 4 && !(CLASSES[c] & CLASS_ACCESSORY)) return 0;
    }
    return misses;
}

// Whether any character of [from, to) is one no MM bit or trit gives.
bool Unclear(const LikelyDecoder* d, uint64_t from, uint64_t to) {
    for (uint64_t at = from; at < to; at++)
        if (CLASSES[d->chars[Offset(d, at)]] == 0) return true;
    return false;
}

// Whether the locomotive copy at `at` is a packet shown before, rotated.
bool RotationOfSeen(const LikelyDecoder* d, uint64_t at) {
    uint32_t bits;
    if (!CopyBits(d, at, &bits)) return false;
    for (unsigned k = 1; k < MM_RECORD_CHARS; k++) {
        const uint32_t rotated = RotatedBits(bits, k);
        if (rotated != bits && SeenKey(d, KeyOfBits(rotated))) return true;
    }
    return false;
}

// What the unit at window position `q` wins by over the best reading with
// a unit that overlaps it off its copies (its rotations: 1 to 35
// characters off a locomotive double packet, 1 to 17 off an accessory's,
// but not a whole copy), and that rival's offset.
float Margin(const LikelyDecoder* d, size_t q, int* rival) {
    const GapResolver& g = d->gap;
    const size_t length = g.units[q].length;
    const size_t copy = length == UNIT_LOCO ? MM_LOCO_CHARS : MM_ACCESSORY_CHARS;
    float least = GAP_INFINITE;
    *rival = 0;
    for (size_t k = 1; k < length; k++) {
        // A whole number of copies off pairs the same copies otherwise.
        if (k % copy == 0) continue;
        const float later = GapThrough(&g, q + k);
        // One that begins before it is a rival only where it reaches into it.
        const float earlier =
            k <= q && g.units[q - k].length > k ? GapThrough(&g, q - k) : GAP_INFINITE;
        if (later < least) least = later, *rival = static_cast<int>(k);
        if (earlier < least) least = earlier, *rival = -static_cast<int>(k);
    }
    // The reading that takes its characters for no packet is a rival too
    // where a lone packet among characters of no packet proves little:
    // - where nothing else reads there and a misread MM signal lies around
    //   it (a rotation the line's damage left clean; between foreign
    //   bursts a lone packet is what the line carried), or it is one
    //   character repeated (DCC's preamble, read as 36 long bits, is loco
    //   40 at step 14 where the line takes its 0x20 for a bit; where the
    //   last packet shown ends, ReadUnit reads such a unit);
    // - where it is a packet shown before, rotated: what a fault leaves
    //   of that packet (damaged idle packets leave a clean one rotated a
    //   character, loco 192 at step 0), never the command it reads.
    const bool lone =
        least >= GAP_INFINITE &&
        (NearMisses(d, d->gapFrom + q, d->gapFrom + q + length) >= LIKELY_NEAR_MISSES ||
         OneCharacter(d->chars + Offset(d, d->gapFrom + q, length), length));
    if (lone || (length == UNIT_LOCO && RotationOfSeen(d, d->gapFrom + q))) {
        const float before = std::min(g.foreUnit[q] + g.costs.fault, g.foreJunk[q]);
        const float none =
            before + g.costs.junk * static_cast<float>(length) + g.backJunk[q + length];
        if (none < least) least = none, *rival = 0;
    }
    return least - g.best;
}

// The resolver over the characters from `done` (a slip or two before it
// where locked) to the next pause, the end of the trace or the look-ahead;
// its tokens decided from the front.
void Decide(LikelyDecoder* d) {
    const uint64_t pause = PauseFrom(d, d->done);
    uint64_t hi = pause ? pause : d->head;
    bool hard = pause != 0 || d->ended;
    // A pause with nothing after it yet, like the end of the trace, decides
    // at once but is only a cut: a recording stops wherever its last
    // character fell, inside a packet as likely as after one (its last
    // record is short as a silence's is).  Once characters follow, it was
    // the line's silence, which ends a packet.
    GapEnd end = pause != 0 && pause < d->head ? GAP_END_HARD : hard ? GAP_END_CUT : GAP_END_SOFT;
    // Readings may begin before `done`: a character or two where locked
    // (the last packet hid a fault), up to a copy after noise (whose
    // characters still vouch for a rival); never across a pause.
    const size_t back = d->start == START_LOCKED ? SLIP : d->start == START_SOFT ? SOFT_BACK : 0;
    uint64_t lo = d->done;
    for (size_t s = 0; s < back && lo > d->afterPause && lo > d->base; s++) lo--;
    if (hi - lo > GAP_MAX) hi = lo + GAP_MAX, hard = false, end = GAP_END_SOFT;
    if (hi <= lo) return;
    GapResolver* g = &d->gap;
    const float fault = FaultCost(d);
    ClearGap(g, static_cast<size_t>(hi - lo), GapCosts{fault, LIKELY_JUNK}, end);
    for (size_t i = 0; i < g->count; i++) {
        const uint8_t length = ReadUnit(d, lo + i, hi, &d->gapDecoded[i]);
        if (!length) continue;
        d->gapKey[i] = UnitKey(d, d->chars + Offset(d, lo + i, length), length);
        g->units[i] = GapUnit{length, SeenKey(d, d->gapKey[i]) ? -LIKELY_SEEN_BONUS : 0.0f};
        // An old function decoder's packet is rare on a layout, and an
        // accessory packet read a trit or more off is one wherever its
        // fifth trit falls on an H.
        if (d->gapDecoded[i].kind == MM_KIND_FUNCTION) g->units[i].cost += LIKELY_FUNCTION_DECODER;
    }
    d->gapFrom = lo;
    Repetition(d);
    Semantics(d);
    Slips(d, fault);
    const size_t first = static_cast<size_t>(d->done - lo);
    const LikelyStart start = d->start;
    g->startUnit[first] = 0;
    if (d->start == START_LOCKED) {
        for (size_t s = 1; s <= first; s++) g->startUnit[first - s] = fault * static_cast<float>(s);
    } else if (d->start == START_SOFT) {
        // After noise: the characters of a double packet at the start may
        // belong to a packet begun before; beyond them, characters of no
        // packet cost what they cost, but no fault (it lies before).
        for (size_t i = 0; i < g->count; i++) {
            const size_t free = first + GAP_FREE_EDGE;
            g->startJunk[i] = i <= free ? 0 : LIKELY_JUNK * static_cast<float>(i - free);
            if (i <= free) g->startUnit[i] = 0;
        }
    }
    ResolveGap(g);
    size_t at;
    bool inJunk;
    GapStart(g, &at, &inJunk);
    GapToken token;
    while (GapNextToken(g, at, inJunk, &token)) {
        at = token.next;
        inJunk = !token.unit;
        if (!token.unit) continue;
        const uint64_t from = lo + token.from, to = lo + token.to;
        int rival;
        const float margin = Margin(d, token.from, &rival);
        // A packet not shown before waits until a few more have come: a
        // rotation of a new command that a hidden fault began survives
        // until the content changes.
        const bool before = SeenKey(d, d->gapKey[token.from]);
        const size_t ahead = before ? LIKELY_AHEAD : LIKELY_NEW_AHEAD;
        // After noise, the characters before the window are unknown: a
        // packet is decided only where every rotation of it lies inside.
        const bool rivalsInside = start != START_SOFT || token.from + 1 >= to - from;
        const bool seenEnough = (hard || to + ahead <= hi) && rivalsInside;
#ifdef LIKELY_TRACE
        std::fprintf(stderr,
                     "decide lo %llu hi %llu hard %d start %d unit %llu+%u margin %.2f rival %d\n",
                     (unsigned long long)lo, (unsigned long long)hi, hard, d->start,
                     (unsigned long long)from, g->units[token.from].length, margin, rival);
#endif
        // A new locomotive packet that wins by one fault or less: a
        // rotation of it would have needed that fault where the last
        // packet ended, or it needs one there itself (a character added
        // at a change of speed: its run's rotations repeat as it does).
        // One fault is proof only on a line that rarely fails: FaultCost's
        // floor speaks for lines not seen yet, the line's own rate here.
        const bool oneFault = g->units[token.from].length == UNIT_LOCO && !before &&
                              start != START_HARD && margin < fault + PERIODIC_MARGIN;
        const bool proven =
            margin >= LIKELY_SHOW_MARGIN && (!oneFault || LineFault(d) >= LIKELY_SHOW_MARGIN);
        if (proven && seenEnough) {
            if (from < d->done) {
                // It overlaps characters handed on: the last packet shown
                // hid a lost character, or they were noise.  It is noise
                // too, and it ends where the next packet begins.
                EmitNoise(d, to, d->start == START_LOCKED ? ALIGN_REASON_LOST : ALIGN_REASON_COUNT,
                          0, false);
                Passed(d, to, START_LOCKED);
                d->sync = LIKELY_LOCKED;
                continue;
            }
            EmitNoise(d, from, ALIGN_REASON_COUNT, 0, false);
            EmitPacket(d, from, g->units[token.from].length, d->gapDecoded[token.from]);
            continue;
        }
        if (hard || hi - d->done >= LIKELY_LOOKAHEAD) {
            // Undecided for good: the characters before it and it are noise.
            // A double packet's worth or less before it, all MM characters,
            // belong to the undecided reading (a clean packet it did not
            // take), not to damage.
            if (from > d->done && (from - d->done > UNIT_LOCO || Unclear(d, d->done, from)))
                EmitNoise(d, from, ALIGN_REASON_COUNT, 0, false);
            const AlignNoiseReason reason =
                margin < PERIODIC_MARGIN ? ALIGN_REASON_PERIODIC : ALIGN_REASON_NOT_PROVEN;
            EmitNoise(d, to, reason, rival, false);
            continue;
        }
        d->sync = LIKELY_CONFIRM;
        // Nothing changes before the packet has its look-ahead, or one more
        // double packet has come for its margin.
        const uint64_t ready = seenEnough ? hi + UNIT_LOCO : to + ahead;
        d->decideAt = std::min<uint64_t>(ready, d->done + LIKELY_LOOKAHEAD);
        return;
    }
    // No packet left in the window.
    if (hard) {
        EmitNoise(d, hi, ALIGN_REASON_COUNT, 0, d->ended && !pause);
    } else if (hi - d->done >= LIKELY_LOOKAHEAD) {
        EmitNoise(d, hi - GAP_FREE_TAIL, ALIGN_REASON_COUNT, 0, false);
    }
}

void Advance(LikelyDecoder* d) {
    if (d->heldTo > d->heldFrom && d->head - d->heldFrom >= LIKELY_NOISE_HELD) FlushHeld(d);
    while (d->done < d->head) {
        if (d->start == START_LOCKED) {
            const FastResult r = FastPath(d);
            if (r == FAST_SHOWN) continue;
            if (r == FAST_WAIT) return;
        }
        // The resolver again only when what it waits for may have come.
        if (!d->ended && d->lastPause <= d->done && d->head < d->decideAt) return;
        const uint64_t before = d->done;
        Decide(d);
        if (d->done == before) return;
    }
}

// Room for `count` more characters: the oldest undecided one and
// LIKELY_HISTORY before it stay.
void MakeRoom(LikelyDecoder* d, size_t count) {
    if (d->head - d->base + count <= LIKELY_BUFFER) return;
    const uint64_t oldest = d->heldTo > d->heldFrom ? d->heldFrom : d->done;
    uint64_t keep = oldest > d->base + LIKELY_HISTORY ? oldest - LIKELY_HISTORY : d->base;
    if (d->head - keep + count > LIKELY_BUFFER) [[unlikely]]
        keep = d->head + count - LIKELY_BUFFER;
    const size_t n = static_cast<size_t>(d->head - keep);
    const size_t from = Offset(d, keep, n);
    std::memmove(d->chars, d->chars + from, n);
    std::memmove(d->raw, d->raw + from, n);
    std::memmove(d->stamps, d->stamps + from, n * sizeof d->stamps[0]);
    std::memmove(d->marks, d->marks + from, n);
    std::memset(d->marks + n, 0, LIKELY_BUFFER - n);
    d->base = keep;
    if (d->afterPause < keep) d->afterPause = keep;
}

}  // namespace

void StartLikely(LikelyDecoder* d, const AlignOptions& options, const AlignListener& listener) {
    d->options = options;
    d->listener = listener;
    d->counts = AlignCounts{};
    d->sync = LIKELY_HUNT;
    d->start = START_SOFT;
    d->ended = d->begun = false;
    d->base = d->head = d->done = d->afterPause = d->lastPause = d->decideAt = 0;
    d->faults = d->unclearFaults = 0;
    d->heldFrom = d->heldTo = 0;
    d->countedAt = 0;
    d->generation = 0;
    std::memset(d->states, 0, sizeof d->states);
    std::memset(d->charCounts, 0, sizeof d->charCounts);
    std::memset(d->seen, 0, sizeof d->seen);
    std::memset(d->marks, 0, sizeof d->marks);
    LearnAlphabet(d);
}

void LikelyRecord(LikelyDecoder* d, const uint8_t* chars, size_t count, uint32_t time,
                  bool pauseAfter) {
    if (count == 0) return;
    if (!d->begun) {
        // A first record stamped this late: the recorder listened to a
        // silent line before its first character, which begins a packet.
        d->begun = true;
        const uint32_t span = pauseAfter ? 10 : 0;  // a short record is cut 10 ms after its last
        if (time >= LIKELY_SILENT_START_MS + span) d->start = START_HARD;
    }
    MakeRoom(d, count);
    const size_t at = Offset(d, d->head, count);
    std::memcpy(d->raw + at, chars, count);
    if (d->options.invert)
        for (size_t i = 0; i < count; i++) d->chars[at + i] = chars[i] ^ 0x3F;
    else
        std::memcpy(d->chars + at, chars, count);
    // The alphabet is learned from one record in eight: its shares are
    // what counts, and counting every character cost a tenth of the speed.
    if ((d->head / MM_RECORD_CHARS) % 8 == 0 || d->counts.chars < LEARN_EVERY)
        for (size_t i = 0; i < count; i++)
            d->charCounts[d->chars[at + i] & 0x3F] += d->chars[at + i] < 0x40;
    d->stamps[at + count - 1] = time;
    d->head += count;
    d->counts.chars += count;
    d->marks[at + count - 1] = MARK_RECORD_END;
    if (pauseAfter) {
        d->marks[at + count - 1] |= MARK_PAUSE;
        d->lastPause = d->head;
    }
    if (d->counts.chars - d->learnedAt >= LEARN_EVERY) {
        LearnAlphabet(d);
    } else if (d->counts.chars < LEARN_EVERY && d->counts.chars - d->countedAt >= LEARN_EARLY) {
        // Before the first learning: whether the stream carries bits at
        // all, and the alphabet itself once a look-ahead's characters are
        // counted, before the first of them is decided (a line that reads
        // 0x3E for every short pulse was blind for its first 2048).
        if (d->counts.chars >= LIKELY_LOOKAHEAD)
            LearnAlphabet(d);
        else
            CountBits(d);
        d->countedAt = d->counts.chars;
    }
    Advance(d);
}

void FlushLikely(LikelyDecoder* d) {
    d->ended = true;
    Advance(d);
    if (d->done < d->head) EmitNoise(d, d->head, ALIGN_REASON_COUNT, 0, true);
    FlushHeld(d);
}
