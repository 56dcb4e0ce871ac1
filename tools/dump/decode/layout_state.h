// The layout as the line shows it: what every locomotive and every switched
// accessory output was last told, and what each command changed.
//
// How it works:
// - One slot per locomotive address (0..255) and one per accessory output
//   (decoder 0..255 x output 0..7: two outputs, red and green, per
//   accessory number).  Nothing is allocated; a slot is "seen" from its
//   first command on.
// - A command is applied to its slot and the fields it changed come back as
//   a bit set with the old values beside the new ones, so that a listing of
//   changes, a live view and a plot all see the same changes.  The first
//   command of a decoder reports LAYOUT_NEW: its whole known state.
// - A locomotive's state is only what the packets said: an MM1 packet
//   carries no F1..F4 and no absolute direction, an MM2 function packet no
//   direction.  Fields not yet heard of stay unknown (LAYOUT_UNKNOWN).
// - An MM1 direction change turns the locomotive round once however many
//   copies of it the central unit repeats: it counts only after a command
//   that was not a change.  Its direction is unknown then.
// - A field heard of for the first time (F3 in the refresh's third function
//   packet) is state learned, not a change: it sets no bit.
// - Commands per second are counted in whole seconds of the trace's stamps:
//   the rate is the count of the last complete second.
// - Blind spans: the decoder's noise events are counted into the layout.  A
//   locomotive or output seen again with noise since its last sighting was
//   unseen from that sighting to this one: a command for it may have been
//   inside the noise.  A locomotive seen again within one and a half of its
//   last gap came on time (the central unit's refresh missed no turn of
//   it): no span.  The change reports the span (LAYOUT_UNSEEN); the slot
//   keeps their count, the last and the longest.  Only the order of the
//   events counts, so any noise event the decoder gives will do.
//
//   ResetLayout          every slot unseen
//   ApplyLayoutCommand   one decoded command at a time: the slot's new state and what changed
//   ApplyLayoutNoise     one noise event of the decoder: every slot is blind from here
//   UnseenSince          the open blind span of a slot at the end (noise after its last sighting)
//   LocoCommandRate      a locomotive's commands in the last complete second before `now`
//   AccessoryOutputSlot  the slot index of a decoder's output
#pragma once

#include <cstdint>

#include "tools/mm/mm_decode.h"

constexpr int LAYOUT_LOCOS = 256;
constexpr int LAYOUT_OUTPUTS = 256 * 8;
constexpr int8_t LAYOUT_UNKNOWN = -2;  // speed, f0, function bits not heard of yet

enum LayoutChangeBits : unsigned {
    LAYOUT_NEW = 1u << 0,  // first command of this locomotive or output
    LAYOUT_FORMAT = 1u << 1,
    LAYOUT_SPEED = 1u << 2,
    LAYOUT_DIRECTION = 1u << 3,
    LAYOUT_F0 = 1u << 4,
    LAYOUT_F1 = 1u << 5,       // F2..F4 follow: LAYOUT_F1 << (n - 1)
    LAYOUT_TURNED = 1u << 9,   // MM1 direction change
    LAYOUT_ON = 1u << 10,      // accessory output switched on or off
    LAYOUT_UNSEEN = 1u << 11,  // seen again after a blind span (LayoutChange::unseen)
};

// A stretch of the trace's time (ms) in which a slot could not be seen.
struct BlindSpan {
    uint32_t from, to;
};

// What every slot keeps of its blind spans.
struct BlindRecord {
    uint32_t noiseMark;  // the layout's noise count at the last sighting
    uint32_t periodMs;   // a locomotive: its last gap between sightings (0: none yet)
    uint32_t spans;
    BlindSpan last, longest;
};

struct LocoState {
    bool seen;
    uint8_t format;                // MM_FORMAT_MM1 or MM_FORMAT_MM2
    int8_t speed;                  // 0..14 or LAYOUT_UNKNOWN
    MmDecodedDirection direction;  // forward, reverse, or MM_DIR_NONE: unknown
    int8_t f0;                     // 0, 1, MM_F0_HALF_STEP or LAYOUT_UNKNOWN
    uint8_t functionsKnown;        // bit n-1: Fn heard of
    uint8_t functionState;         // bit n-1: Fn on
    bool lastWasTurn;              // the previous command was an MM1 direction change
    uint32_t commands;
    uint32_t firstSeen, lastSeen, changedAt;  // stamps in ms
    BlindSpan longestGap;                     // the longest time between two sightings
    BlindRecord blind;
    uint32_t rateSecond;               // the second the counts below belong to
    uint16_t rateCount, ratePrevious;  // commands in that second and the one before
};

struct OutputState {
    bool seen;
    uint8_t on;
    uint16_t accessory;  // 1..1020, 0 for decoder 0
    uint32_t commands;
    uint32_t firstSeen, lastSeen, changedAt;
    BlindRecord blind;
};

struct LayoutState {
    LocoState loco[LAYOUT_LOCOS];
    OutputState output[LAYOUT_OUTPUTS];
    uint32_t noiseCount;  // noise events so far
    BlindSpan lastNoise;
};

// What one command did.  Old values are those before the command; for
// LAYOUT_NEW they are unknown.
struct LayoutChange {
    unsigned bits;  // LayoutChangeBits; 0: the command repeated what was known
    MmRecordKind kind;
    int slot;  // locomotive address or output slot, -1 for other kinds
    LocoState oldLoco, newLoco;
    OutputState oldOutput, newOutput;
    BlindSpan unseen;  // with LAYOUT_UNSEEN: from the last sighting to this one
};

void ResetLayout(LayoutState* layout);

// Applies a locomotive or accessory command stamped `timeMs`; other kinds
// leave the layout as it is and report no change (slot -1).
void ApplyLayoutCommand(LayoutState* layout, uint32_t timeMs, const MmDecoded& command,
                        LayoutChange* change);

void ApplyLayoutNoise(LayoutState* layout, uint32_t fromMs, uint32_t toMs);

// true when noise came after the slot's last sighting `lastSeen`: it is
// unseen from there to the end of the recording (`*span`, to `endMs`).
bool UnseenSince(const LayoutState& layout, const BlindRecord& blind, uint32_t lastSeen,
                 uint32_t endMs, BlindSpan* span);

unsigned LocoCommandRate(const LocoState& loco, uint32_t nowMs);

inline int AccessoryOutputSlot(int decoder, int output) {
    return decoder * 8 + output;
}
