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
// - Commands per second are counted in whole seconds of the trace's stamps:
//   the rate is the count of the last complete second.
//
//   ResetLayout          every slot unseen
//   ApplyLayoutCommand   one decoded command at a time: the slot's new state and what changed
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
    LAYOUT_F1 = 1u << 5,      // F2..F4 follow: LAYOUT_F1 << (n - 1)
    LAYOUT_TURNED = 1u << 9,  // MM1 direction change
    LAYOUT_ON = 1u << 10,     // accessory output switched on or off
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
    uint32_t rateSecond;                      // the second the counts below belong to
    uint16_t rateCount, ratePrevious;         // commands in that second and the one before
};

struct OutputState {
    bool seen;
    uint8_t on;
    uint16_t accessory;  // 1..1020, 0 for decoder 0
    uint32_t commands;
    uint32_t lastSeen, changedAt;
};

struct LayoutState {
    LocoState loco[LAYOUT_LOCOS];
    OutputState output[LAYOUT_OUTPUTS];
};

// What one command did.  Old values are those before the command; for
// LAYOUT_NEW they are unknown.
struct LayoutChange {
    unsigned bits;  // LayoutChangeBits; 0: the command repeated what was known
    MmRecordKind kind;
    int slot;  // locomotive address or output slot, -1 for other kinds
    LocoState oldLoco, newLoco;
    OutputState oldOutput, newOutput;
};

void ResetLayout(LayoutState* layout);

// Applies a locomotive or accessory command stamped `timeMs`; other kinds
// leave the layout as it is and report no change (slot -1).
void ApplyLayoutCommand(LayoutState* layout, uint32_t timeMs, const MmDecoded& command,
                        LayoutChange* change);

unsigned LocoCommandRate(const LocoState& loco, uint32_t nowMs);

inline int AccessoryOutputSlot(int decoder, int output) {
    return decoder * 8 + output;
}
