// The stream aligner: finds the Märklin-Motorola double packets in the
// stream of characters that a trace's records hold, and says what is noise.
// The rule of trust for users, on one page: docs/decoder.md.
//
// How it works:
// - The records are joined into one stream.  The gaps between packets carry
//   no characters, so the stream is packets back to back; only a record
//   shorter than 18 characters marks a real pause (the recorder cut it after
//   10 ms of silence), and a packet never spans a pause.  The record stamps
//   (milliseconds at the cut) are far too coarse to find packets by.
// - A unit is one double packet at one position of the stream:
//   a locomotive double packet is 36 characters, two identical copies of 18,
//   every character exactly 0x3F or 0x00 (what a clean 208 µs bit gives; a
//   character with a bit more or less is not taken for either), decoding as
//   a locomotive or idle packet;
//   an accessory (or old function decoder) double packet is 18 characters,
//   two copies of 9 that read the same trits under the mask 0x33, every
//   character one that a 104 µs trit really gives (L 0x3F/0x37,
//   O 0x30/0x34/0x38/0x3C, H 0x00/0x04/0x08, U 0x07: bits 2 and 3 fall on
//   the pulse edges and may differ between the copies), at least one character
//   not exactly 0x3F/0x00, decoding as an accessory or function packet.
//   Where both readings fit, the locomotive one is taken.  The framing
//   error at the end of a 104 µs H trit may add a character between the
//   copies, 0x3F or 0x3E (the UART reads the line high there): 19
//   characters, the first copy ending in H, that character and the second
//   copy alike, are a unit too, so a chain reads on through it;
//   it is handed on as noise (an extra character), never as a packet.
// - Synchronised, the aligner reads one unit after the other where the last
//   one ended.  A character lost or added inside a run of equal characters
//   can leave the unit it hit intact and the chain one character late (or
//   early), where the following windows read as rotated packets; such a
//   chain survives a boundary between two packets only where both begin
//   (or end) with the same character.  So units are held until both proofs
//   follow them: a boundary where the first characters differ (the chain
//   was not early) and one where the last characters differ (not late); or
//   a pause.  Then they are handed on.  One packet repeated unchanged for
//   ALIGN_HUNT_LIMIT characters has no such boundary and is handed on as
//   it reads.  The first position where no unit fits is a disturbance: the
//   aligner starts hunting there, and the held units wait.
// - Hunting (also at the start of the trace): the earliest position with a
//   unit starts the leading chain; every other position up to 72 characters
//   after it (within the same stretch between pauses) starts a competing
//   chain.  A chain is followed unit by unit until no unit fits.  Chains
//   that reach a common position are one.  The rule of trust: the leader is
//   confirmed when every competitor has died and the leader went on for at
//   least 36 characters past the last of them and past every earlier
//   leader of this hunt that it overlaps (a chain whose first unit never
//   fitted does not count), or when the leader ends exactly at a pause.  A
//   wrong alignment in a stream of repeated packets reads as valid packets
//   (rotations of the true ones) until the content changes, where only the
//   true alignment goes on; so the competitors die at the first content
//   change that breaks them and the true chain outlives them.  A
//   competitor a whole number of copies (9) off the leader reads the same
//   copies paired the other way and is no rival.  If the leader dies
//   first, the next position leads.
// - Edges: a pause, or a character that a unit cannot hold (for a
//   locomotive unit anything but exactly 0x3F/0x00, for an accessory unit
//   a character no MM bit gives, but for those the jitter leaves inside
//   accessory packets after an H or 0x07); DCC and mfx leave them on both
//   sides of the MM packets between them.  A dead leader whose first
//   units fill the stretch between two edges exactly is confirmed: a
//   chain a character early or late would hold an edge character.  An edge two characters
//   before it will do where no unit begins within ALIGN_LOCO_UNIT before
//   it (a foreign signal's last character may pass for an MM one).  Its
//   units up to the edge are handed on as they are read.  Synchronised, an
//   edge after a unit proves it is not late, one before it not early, as
//   the boundaries between packets do.
// - A confirmed chain is then followed backwards into the units that the
//   dead chain held.  Where the two readings overlap, both fit and neither
//   is shown; held units before the overlap are shown.  Where they do not
//   meet, the characters between them must read as one fault (whole
//   packets of MM characters, one more or one less, counted in copies of 9;
//   or characters that no MM bit gives); otherwise the held units are
//   noise.  A new chain that does not fit the old one across a gap of two
//   locomotive units or more may be a wrong alignment that slipped into
//   the true one at an unseen fault: its units up to its first proofs are
//   noise too.  The hunt's first chain is another reading of the held
//   units where it starts inside them off their boundaries and went on at
//   least ALIGN_LOCO_UNIT past where they broke off: a character added or
//   lost inside them, or at their end, fits equally, and they are noise.
//   A gap of units each followed by at most one added character (the
//   framing error after a 104 µs H trit, repeated) counts as one fault.
//   Wherever a rule takes a character for an H's framing error, it must
//   be 0x3F or 0x3E right after an 0x04 or 0x08.
// - A leader of the hunt that started whole copies after the point where
//   the old alignment broke off, with a character no MM bit gives in
//   between (a spike damaged a packet there), and died inside the chain
//   confirmed, off its copies, is a reading with as many faults as the
//   confirmed one: the character added or lost may lie before the new
//   chain or inside the overlap.  Unless one character taken out of the
//   gap leaves whole units, the new chain's units up to its first proofs
//   are noise.
// - A fault that breaks no unit can leave the held chain a character off
//   with rotations of the true packets that still fit.  Where the gap
//   allows that reading with as few faults (one character more than whole
//   packets: a spike's 0x3F in the pause between two packets; a foreign
//   signal, whose length counts for nothing, unless the chain died right
//   at its first character; a spike's characters in a count that is not
//   whole packets one more or less; the new chain reaching back into the
//   held units), the held units that the reading one character off fits
//   as well, from the last of them back, are noise.
// - A leader of the hunt that started before the confirmed chain, off its
//   copies, and died a character or two off its boundaries read the
//   characters they share as well, where it needs no more characters
//   added or lost since the break than the confirmed chain (an
//   accessory's framing-error character counts as none; across a foreign
//   signal nothing is counted), or more where its first packet was shown
//   before and the confirmed chain's never was: the confirmed chain counts
//   from its first boundary after that leader's end.  So it does after a
//   competitor that started a character or two after it and died alike,
//   where the characters since the break are counted.
// - Between two readings that fit as well (the two rules above), the
//   one whose packet was shown before and the other's never was is taken:
//   a central unit repeats every command, a rotation is a one-off.  So in
//   the hunt a competitor whose first packet was never shown is no rival
//   to a leader whose packets over its span all were.  The aligner
//   remembers a hash of the last few hundred different packets shown.
//   An accessory packet never shown, where a copy a few characters off it
//   (less than a copy) was, is such a rotation wherever it is read, and
//   noise.
// - The only chain of a hunt that read a unit, dead, in step with both
//   the alignment before the break and the one confirmed after it (whole
//   packets on either side, nothing foreign), is shown: the two agree on
//   where its packets lie and no other reading fits (a clean accessory
//   double packet between copies of itself that the jitter damaged).  So
//   is a dead leader in step with both (an accessory's framing-error
//   character counts as none) where no other leader overlapping it off
//   its copies is in step with both as well, if its own boundaries prove
//   it neither early nor late, its packets were all shown before, or no
//   leader a few characters off it read its whole span of two packets or
//   more: in a run of one packet repeated a rotation is in step where two
//   faults cancel out.
// - Where none of that decides, a dead leader that holds an accessory
//   double packet, in the gap between the two alignments, is shown where
//   the cut of the gap with the least faults puts it.  The gap is cut
//   into tokens: double packets, damaged or not, up to two characters
//   longer or shorter (locomotive ones one), and single added characters.
//   A token costs the edits that make its two copies alike, and at least
//   what its count asks: a character changed is a fault, a copy a
//   character short one and a half (rare); a character added right after
//   a 104 µs H (its framing error: the UART reads the line high there,
//   0x3F or 0x3E, so only these), or changed right after one or where an
//   L reads 0x07 before an H that began early, half a fault, as that is
//   what the jitter does to the signal (that H then reads 0x3C or alike,
//   or the trit after it changes: the same event, no more); so are the characters misframed
//   after such a change (none that an MM bit gives, up to the line high
//   again), one event.  The leader must lie on a cut of
//   the least cost, and every cut with a boundary off its copies near it
//   must cost more than half a fault more, or every cut that reads across
//   one of its boundaries more than a fault more (a fault next to it may
//   put boundaries off its copies on a cut that reads it as it is); two
//   readings closer are a guess.  A cut that reads the leader's last unit
//   with the character after it, where that unit ends in an H, reads the
//   same packets (the character is the H's framing error).  Nor is it
//   shown where one of its units begins with 0x3F or 0x3E right after an
//   H and the characters one later read as a double packet too: its first
//   character may be that H's framing error.  Not for a chain of locomotive packets
//   alone: one a character off reads as valid too often, all its
//   characters being 0x3F or 0x00.  An accessory
//   double packet that no leader of the hunt read is shown where the cut
//   alone puts it, by both margins at once, as nothing else vouches for
//   it; so also among the held units given up as noise at the break, the
//   gap then cut from the last packet shown, and where the hunt had more
//   dead leaders than it keeps (then it is the only rule of the gap).  All
//   of them are shown in the order of the stream.  Gaps longer than
//   ALIGN_SEGMENT are not cut.
// - Nothing is shown before it is confirmed.  Everything not shown as a
//   packet between two packets is one noise event, classified by what it
//   looks like.
// - The buffer holds ALIGN_BUFFER characters; a hunt that finds nothing in
//   ALIGN_HUNT_LIMIT characters gives the oldest of them up as noise.
// - A pause right after a record of 18 leaves no short record and is not
//   seen; a stream of packets that all begin, or all end, alike (turnouts
//   all switched on, say) proves no alignment and is noise after a fault.
//
// A packet's time is the stamp of the record that holds its last character;
// a noise event has the stamps of its first and last characters.
//
//   StartAligner  reset, with the options and the listener that takes the events
//   AlignRecord   the characters of one record, with its stamp and whether a pause follows
//   FlushAligner  the end of the trace: hand on what is still held
//   AlignNoiseName  "lost character", "foreign signal", ... in words
//   AlignReasonName "lost character", ..., "alignment not proven", "periodic"
//   AlignNoiseWhat  what a noise line says: its reason where the kind cannot say it
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/mm/mm_decode.h"

constexpr size_t ALIGN_BUFFER = 1 << 14;
constexpr size_t ALIGN_HUNT_LIMIT = 1 << 12;
constexpr size_t ALIGN_HISTORY = 128;  // kept before the oldest position still read
constexpr size_t ALIGN_LOCO_UNIT = 36;
constexpr size_t ALIGN_ACCESSORY_UNIT = 18;
constexpr size_t ALIGN_NOISE_SHOWN = 36;  // characters of a noise event handed on
constexpr size_t ALIGN_COMPETITOR_SPAN = 2 * ALIGN_LOCO_UNIT;
constexpr size_t ALIGN_CHAINS = ALIGN_COMPETITOR_SPAN + 1;
constexpr size_t ALIGN_SEGMENT = 1 << 12;  // longest gap between alignments cut
constexpr size_t SEG_TOKENS = 12;          // token lengths tried at each position
constexpr size_t ALIGN_SEEN = 1 << 10;     // packets shown, remembered by a hash of a copy

enum AlignNoiseKind : uint8_t {
    ALIGN_NOISE_LOST,      // MM characters, one short of whole packets
    ALIGN_NOISE_EXTRA,     // MM characters, one more than whole packets
    ALIGN_NOISE_MISMATCH,  // MM characters in packet lengths: copies that differ, a lone copy
    ALIGN_NOISE_UNCLEAR,   // a few characters that no MM bit gives (a spike)
    ALIGN_NOISE_FOREIGN,   // many such characters: DCC, mfx, inverted wiring
    ALIGN_NOISE_CUT,       // MM characters cut off by the end of the trace
    ALIGN_NOISE_KIND_COUNT
};

// Why characters are noise, for JSON, --stats and the tests.  The first six
// say what the characters look like (and match the kinds above); the rest
// are decisions of the decoder by the most likely reading (likely_decoder.h):
// a reading a few characters off fits nearly as well, or a packet repeated
// unchanged whose rotations fit as well as it.
enum AlignNoiseReason : uint8_t {
    ALIGN_REASON_LOST,
    ALIGN_REASON_ADDED,
    ALIGN_REASON_COPIES_DIFFER,
    ALIGN_REASON_UNCLEAR,
    ALIGN_REASON_FOREIGN,
    ALIGN_REASON_CUT,
    ALIGN_REASON_NOT_PROVEN,  // `rival` characters off reads nearly as well
    ALIGN_REASON_PERIODIC,    // one packet repeated: its rotations read as well
    ALIGN_REASON_COUNT
};

// What noise of `count` characters looks like, `unclear` of them no MM
// bit's, `cut` by the end of the trace.
inline AlignNoiseKind NoiseKindOf(uint32_t count, uint32_t unclear, bool cut) {
    if (unclear >= 4 && unclear * 4 >= count) return ALIGN_NOISE_FOREIGN;
    if (unclear > 0) return ALIGN_NOISE_UNCLEAR;
    if (cut) return ALIGN_NOISE_CUT;
    constexpr uint32_t LOCO = 18, ACCESSORY = 9;  // characters of a copy
    const uint32_t loco = count % LOCO, accessory = count % ACCESSORY;
    if (loco == LOCO - 1 || accessory == ACCESSORY - 1) return ALIGN_NOISE_LOST;
    if (loco == 1 || accessory == 1) return ALIGN_NOISE_EXTRA;
    return ALIGN_NOISE_MISMATCH;
}

struct AlignPacket {
    uint64_t index;        // stream position of its first character
    uint32_t time;         // stamp of the record holding its last character
    uint8_t length;        // ALIGN_LOCO_UNIT or ALIGN_ACCESSORY_UNIT
    const uint8_t* chars;  // as recorded (before --invert), valid during the call
    MmDecoded decoded;
};

struct AlignNoise {
    uint64_t index;  // stream position of its first character
    uint32_t count;  // characters
    uint32_t startTime, endTime;
    uint32_t unclear;  // characters that no MM bit gives
    AlignNoiseKind kind;
    const uint8_t* chars;  // the first min(count, ALIGN_NOISE_SHOWN), as recorded
    AlignNoiseReason reason;
    int8_t rival;  // ALIGN_REASON_NOT_PROVEN: the rival reading's offset in characters
};

struct AlignListener {
    void (*packet)(void* context, const AlignPacket& packet);
    void (*noise)(void* context, const AlignNoise& noise);
    void* context;
};

struct AlignOptions {
    bool invert;  // complement the six data bits first (interface wired the other way)
};

struct AlignCounts {
    uint64_t chars;         // taken in
    uint64_t packetChars;   // of them in decoded packets
    uint64_t packets;       // decoded double packets
    uint64_t disturbances;  // noise events
    uint64_t realignments;  // alignments found again after a disturbance
};

struct AlignChain {
    uint64_t start;
    uint64_t frontier;  // where its next unit is to be read
    uint32_t units;
    bool dead;
};

// A unit read synchronised with its decoding, kept until it is handed on:
// units are held until the boundaries after them prove the alignment, and
// nine in ten are still held when the next one is read; reading them
// again cost the decoding about 7 % of its speed.
constexpr size_t ALIGN_READS = 16;
struct AlignRead {
    uint64_t at;  // its position, NO_UNIT none
    MmDecoded decoded;
    uint8_t length;
};

struct StreamAligner {
    AlignOptions options;
    AlignListener listener;
    AlignCounts counts;
    bool synced;
    bool ended;
    bool aligned;         // an alignment has been confirmed at least once
    uint64_t base;        // stream position of buffer[0]
    uint64_t head;        // one past the last character taken in
    uint64_t lastPause;   // position + 1 of the last character followed by a pause, 0 none
    uint64_t next;        // synchronised: where the next unit starts
    uint64_t heldFrom;    // the first unit read but not yet handed on
    uint64_t deathAt;     // hunting: the held units of the dead chain end here
    uint64_t lastUnit;    // synchronised: start of the last unit read
    uint64_t lateProof;   // the last boundary where the last characters differ: not late
    uint64_t earlyProof;  // the last boundary where the first characters differ: not early
    bool doubtful;        // the held units become noise, not packets
    uint64_t provenTo;    // synchronised: units ending here are handed on at once, 0 none
    // The last units read synchronised, with their decodings, by position.
    AlignRead reads[ALIGN_READS];
    uint64_t noiseStart;    // hunting: the first character not explained
    uint64_t huntFrom;      // hunting: the lowest start still considered
    uint64_t huntDeath;     // hunting: furthest end of a chain that read a unit and died
    uint64_t huntFirst;     // hunting: start of its first leader, NO_UNIT none yet
    uint64_t huntFirstEnd;  // hunting: where that leader died, 0 not yet
    uint32_t slipCount;     // hunting: dead leaders that read a unit, in slips[]
    uint64_t inStepStart;   // hunting: a dead leader in step with the last alignment
    uint64_t inStepEnd;     // hunting: where it died, 0 none
    uint64_t competitors;   // hunting: the next competitor start to look at
    bool leading;           // hunting: chains[0] is the leader
    uint32_t chainCount;
    AlignChain chains[ALIGN_CHAINS];
    AlignChain slips[ALIGN_CHAINS];
    uint64_t seen[ALIGN_SEEN];      // by hash % ALIGN_SEEN: the hash of a copy shown, 0 none
    uint8_t units[ALIGN_BUFFER];    // per start: 0 not known yet, else its unit
    uint8_t marks[ALIGN_BUFFER];    // per character: a pause follows, a record ends
    uint8_t chars[ALIGN_BUFFER];    // after --invert
    uint8_t raw[ALIGN_BUFFER];      // as recorded
    uint32_t stamps[ALIGN_BUFFER];  // at each record's last character: its stamp
    // Cutting the gap between two alignments: the least faults from the
    // break to each position and from it to the new alignment, and what
    // each token costs.
    uint16_t segFore[ALIGN_SEGMENT + 1];
    uint16_t segBack[ALIGN_SEGMENT + 1];
    uint8_t segCost[ALIGN_SEGMENT][SEG_TOKENS];
};

void StartAligner(StreamAligner* aligner, const AlignOptions& options,
                  const AlignListener& listener);

// `count` 1..18 characters of one record stamped `time`; `pauseAfter`: the
// line was silent after them (a record cut short by the silence).
void AlignRecord(StreamAligner* aligner, const uint8_t* chars, size_t count, uint32_t time,
                 bool pauseAfter);

// The end of the trace: what still waits for more characters is decided.
// The aligner can be fed again afterwards only after StartAligner.
void FlushAligner(StreamAligner* aligner);

const char* AlignNoiseName(AlignNoiseKind kind);
const char* AlignReasonName(AlignNoiseReason reason);
const char* AlignNoiseWhat(const AlignNoise& noise);
