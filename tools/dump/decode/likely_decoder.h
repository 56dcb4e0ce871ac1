// The decoder by the most likely reading: finds the Märklin-Motorola double
// packets in the stream of characters, as the stream aligner does and with
// its events (AlignPacket, AlignNoise: every character in exactly one
// event, in stream order), on one principle instead of rules (for users,
// with the default's rule: docs/decoder.md):
//
// - Each stretch of the stream is explained by its most likely reading:
//   whole double packets (units, mm_units.h) and, between them, characters
//   that belong to no packet, scored by the cost table of the gap resolver
//   (gap_resolver.h).  The costs are learned from the stream: which
//   characters stand for a 208 µs bit (the frequent characters, split by
//   their set bits: an interface that reads 0x3E or 0x20 for a short pulse
//   still decodes), how often a fault breaks a packet (noise events
//   against packets shown), and which packets were shown before (a central
//   repeats every command; a rotation of one is a one-off).  MM semantics
//   (a refresh's speed and function packets share a state; an MM2
//   function packet repeated without a speed packet of its locomotive
//   that carries its state is no refresh; a half step is rare, and so is
//   an old function decoder's packet; a command changes one control, not
//   two at once; a locomotive's refresh does not stop for good where
//   another's begins, nor an MM2 one's speed packets where one of its
//   function packets alone takes their place; the idle
//   packet is one command for the whole layout, where a rotation of it
//   reads as one of thousands of locomotive commands), repetition in the
//   window, and slips (a copy that is the copy before it rotated hides a
//   fault) adjust each unit's cost.
//   No unit is read from characters that carry no bits: no locomotive's
//   where the stream has characters of one bit only, no accessory's of one
//   character repeated (it reads alike at every offset of its run), and
//   where the line reads a locomotive bit a bit off, no accessory's but of
//   exact trit characters (such a line reads one trit as another's).
//   What a packet means is evidence once, however often the window
//   repeats it: the refresh's, the lone function packet's, the idle
//   packet's and a packet shown before's costs are shared among the units
//   of one reading that carry it (a rotation of a repeated packet would
//   otherwise win by repetition).
// - A packet is shown only where its reading beats every reading that puts
//   a packet over it off its copies (1 to 35 characters off a locomotive
//   double packet, but not 18; 1 to 17 off an accessory's, but not 9) by
//   LIKELY_SHOW_MARGIN nats, a likelihood ratio of about 150; after noise
//   only where all those rivals lie in the window.  A new locomotive
//   packet that wins by one fault only (a rotation would have needed it
//   where the last packet ended; or the packet needs it itself, a
//   character added at a change of speed, where the new run's rotations
//   repeat as it does) is shown only on a line whose own rate of damage
//   (noise with characters no MM bit gives, against the double packets
//   its characters would hold) is below that ratio.  A packet shown
//   before, rotated, is weighed against the reading that takes its
//   characters for no packet: it is what a fault leaves of that packet.
//   Whatever is not shown is noise with a reason: what its characters
//   look like, or ALIGN_REASON_PERIODIC (one packet repeated unchanged:
//   its rotations by whole trits are packets of other locomotives, and
//   nothing in the characters picks the true one; a pause, a change of
//   content, a packet shown before, or a recording that began in silence
//   settles it), or
//   ALIGN_REASON_NOT_PROVEN (a reading `rival` characters off fits nearly
//   as well).
// - Frame sync has three states.  HUNT: no alignment; the resolver reads
//   the window from a soft start (the characters of one double packet at
//   its beginning may belong to a packet begun before).  CONFIRM: the
//   resolver's reading has a packet that has not yet won by the margin.
//   LOCKED: a packet was shown and the next one is read where it ended; a
//   clean locomotive double packet there that was shown before is shown
//   at once (the locked fast path), an accessory's where it was shown
//   before or the chain goes on after it.  Anything else goes to the
//   resolver, from the end of the last packet (a start a character or two
//   before it costs a fault each: a character lost in a run of equal
//   characters that left the last packet whole).
// - Bounded delay: a packet is decided once LIKELY_AHEAD characters after
//   it have come (LIKELY_NEW_AHEAD for one never shown before), or at a
//   pause; an undecided stretch becomes noise when LIKELY_LOOKAHEAD
//   characters have come after its start, and never holds back what
//   follows; undecided noise in a row is one event, held back at most
//   LIKELY_NOISE_HELD characters.  A pause, the end of the trace, and a
//   recording that began in silence (its first record stamped
//   LIKELY_SILENT_START_MS or later) are hard boundaries: no packet spans
//   them.  A pause also ends a packet once characters follow it; until
//   then (the end of the trace looks the same: a recording stops inside a
//   packet as likely as after one) the reading may end anywhere before it.
// - A double packet with an H's framing-error character between its
//   copies stands in a reading as a unit but is handed on as noise (an
//   added character), as the aligner does.
//
//   StartLikely   reset, with the options and the listener
//   LikelyRecord  the characters of one record, its stamp, a pause after it
//   FlushLikely   the end of the trace: decide everything still held
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/gap_resolver.h"
#include "tools/dump/decode/stream_aligner.h"

constexpr size_t LIKELY_BUFFER = 1 << 12;
// Packets shown, remembered by a hash of their content: a busy layout's
// refresh holds thousands of different packets (a few hundred locomotives,
// each with its speed and four function packets, both directions).
constexpr size_t LIKELY_SEEN = 1 << 14;
constexpr size_t LIKELY_HISTORY = 64;     // kept before the first undecided character
constexpr size_t LIKELY_LOOKAHEAD = 512;  // about 185 ms of locomotive traffic
constexpr size_t LIKELY_NOISE_HELD = 4 * LIKELY_LOOKAHEAD;  // undecided noise held back at most
constexpr size_t LIKELY_NEW_AHEAD = 216;  // after a packet never shown before: six more
constexpr size_t LIKELY_AHEAD = 36;       // characters seen after a packet before it is shown
constexpr uint32_t LIKELY_SILENT_START_MS = 20;
constexpr float LIKELY_SHOW_MARGIN = 5.0f;  // nats: a likelihood ratio of about 150
// A packet shown before, once for a run of it: below LIKELY_SHOW_MARGIN
// less LIKELY_ONE_OFF, so that it never proves a reading on its own
// against a rival that reads once (at 4, 449 packets never sent on the
// tuned family against 246).
constexpr float LIKELY_SEEN_BONUS = 3.0f;
constexpr float LIKELY_JUNK = 0.05f;  // per character of no packet
constexpr float LIKELY_FAULT_MIN = 5.0f, LIKELY_FAULT_MAX = 12.0f;

// A locomotive's state in its speed packet and a function packet (a
// central's refresh), once per reading.  More lets the rotations of a
// stream of new commands read as refreshes: at 2.5, 34 packets never sent
// in every_packet_new's 200 double packets.
constexpr float LIKELY_REFRESH_BONUS = 1.0f;
constexpr float LIKELY_ODD_STATE = 2.0f;         // a half step in F0
constexpr float LIKELY_FUNCTION_DECODER = 2.0f;  // an old function decoder's packet
constexpr float LIKELY_TWO_CONTROLS = 5.0f;      // a command that changes two at once
// A locomotive refreshed alone whose refresh stops for good where another
// one's begins, or an MM2 one whose speed packets stop where one of its
// function packets alone begins: runs of LIKELY_HANDOVER_RUN double
// packets or more on either side (a central sends a new command three
// times or so, then refreshes every locomotive in turn).
constexpr float LIKELY_HANDOVER = 5.0f;
constexpr uint16_t LIKELY_HANDOVER_RUN = 4;
// An MM2 function packet repeated LIKELY_REFRESH_FUNCTIONS times without
// a speed packet of its locomotive that carries its state: no central's
// refresh, which sends them in turn.
constexpr float LIKELY_NO_REFRESH = 3.0f;
constexpr uint16_t LIKELY_REFRESH_FUNCTIONS = 3;
// The idle packet against a rotation's command: about ln(8000), one
// command among the thousands a rotation may read (6 left idle lines
// undecided; 9 to 11 read them alike).
constexpr float LIKELY_IDLE_BONUS = 9.0f;
constexpr int LIKELY_NEAR_MISSES = 2;   // misread MM characters that make a lone packet doubtful
constexpr float LIKELY_ONE_OFF = 1.2f;  // a new packet the window does not repeat
constexpr size_t LIKELY_STATES = 1024;  // states of a window, by a hash

// What a window's locomotive units carry: per state the command, per
// address the state, and whether more than one was seen.
struct LikelyState {
    uint32_t generation;
    uint32_t key;
    uint32_t value;
    bool several;
    uint32_t repeats;  // units of one content, none overlapping the one before
    uint32_t end;      // one past the last of them
};

// Runs of locomotive packets in a row: of one address, or of one packet
// of it (its speed packet, or one function's).
enum LikelyRun : uint8_t { RUN_ADDRESS, RUN_PACKET, RUN_KINDS };

enum LikelySync : uint8_t { LIKELY_HUNT, LIKELY_CONFIRM, LIKELY_LOCKED };
enum LikelyStart : uint8_t { START_SOFT, START_HARD, START_LOCKED };

struct LikelyDecoder {
    AlignOptions options;
    AlignListener listener;
    AlignCounts counts;
    LikelySync sync;
    LikelyStart start;  // what kind of boundary `done` is
    bool ended;
    bool begun;                 // the first record was taken
    uint64_t base;              // stream position of chars[0]
    uint64_t head;              // one past the last character taken in
    uint64_t done;              // every character before it is in an event
    uint64_t decideAt;          // the resolver waits until the head reaches it, 0 not
    uint64_t afterPause;        // the first character after the last pause before `done`
    uint64_t lastPause;         // position + 1 of the last character followed by a pause, 0 none
    uint64_t faults;            // noise events of damage (not undecided readings)
    uint64_t unclearFaults;     // those of them with characters no MM bit gives
    uint64_t heldFrom, heldTo;  // undecided readings not handed on yet, as one event
    AlignNoiseReason heldReason;
    int8_t heldRival;
    uint64_t learnedAt;  // characters counted when the alphabet was last learned
    uint64_t countedAt;  // the same for bothBits alone
    uint64_t charCounts[64];
    uint8_t locoBit[256];  // per character: 0 or 1 for a 208 µs bit, 0xFF neither
    bool bothBits;         // the stream carries characters of either bit (LearnAlphabet)
    bool skewed;           // locoBit takes a character other than 0x3F and 0x00
    uint64_t seen[LIKELY_SEEN];
    uint8_t marks[LIKELY_BUFFER];
    uint8_t chars[LIKELY_BUFFER];  // after --invert
    uint8_t raw[LIKELY_BUFFER];    // as recorded
    uint32_t stamps[LIKELY_BUFFER];
    GapResolver gap;
    MmDecoded gapDecoded[GAP_MAX];
    uint16_t gapRepeats[GAP_MAX];             // per unit: Repetition's count of its content
    uint16_t gapRunBack[RUN_KINDS][GAP_MAX];  // per locomotive unit: its run's units up to it
    uint64_t gapKey[GAP_MAX];                 // per unit: its UnitKey
    uint64_t gapFrom;                         // stream position of the window's first character
    uint32_t generation;                      // of the states below: one per window read
    LikelyState states[LIKELY_STATES];
};

void StartLikely(LikelyDecoder* d, const AlignOptions& options, const AlignListener& listener);
void LikelyRecord(LikelyDecoder* d, const uint8_t* chars, size_t count, uint32_t time,
                  bool pauseAfter);
void FlushLikely(LikelyDecoder* d);
