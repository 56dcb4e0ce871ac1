// The layout's state and its changes; see layout_state.h.
#include "tools/dump/decode/layout_state.h"

#include <cstring>

namespace {

// Counts one command into the per-second buckets of the trace's clock.
void CountRate(LocoState* loco, uint32_t timeMs) {
    const uint32_t second = timeMs / 1000;
    if (loco->commands == 0 || second != loco->rateSecond) {
        loco->ratePrevious =
            loco->commands > 0 && second == loco->rateSecond + 1 ? loco->rateCount : 0;
        loco->rateSecond = second;
        loco->rateCount = 0;
    }
    if (loco->rateCount < UINT16_MAX) loco->rateCount++;
}

// A refreshed slot seen again within one and a half of its last gap came on
// time: no refresh of it was lost, whatever noise lay between.
bool OnTime(const BlindRecord& blind, uint32_t gapMs) {
    return blind.periodMs > 0 && gapMs <= blind.periodMs + blind.periodMs / 2;
}

// A sighting of a slot: with noise since the last one, the time between
// was blind.  `first`: the slot's first command (nothing before it to miss);
// `refreshed`: a locomotive, which the central unit repeats in turn.
unsigned Sighted(const LayoutState& layout, BlindRecord* blind, bool first, bool refreshed,
                 uint32_t lastSeen, uint32_t timeMs, BlindSpan* unseen) {
    const bool noiseBetween = !first && blind->noiseMark != layout.noiseCount;
    const bool onTime = OnTime(*blind, timeMs - lastSeen);
    blind->noiseMark = layout.noiseCount;
    if (refreshed && !first) blind->periodMs = timeMs - lastSeen;
    if (!noiseBetween || onTime) return 0;
    *unseen = BlindSpan{lastSeen, timeMs};
    blind->spans++;
    blind->last = *unseen;
    if (blind->spans == 1 || timeMs - lastSeen > blind->longest.to - blind->longest.from)
        blind->longest = *unseen;
    return LAYOUT_UNSEEN;
}

unsigned ApplyLoco(LocoState* loco, uint32_t timeMs, const MmDecoded& d) {
    unsigned bits = 0;
    if (!loco->seen) {
        std::memset(loco, 0, sizeof *loco);
        loco->seen = true;
        loco->speed = LAYOUT_UNKNOWN;
        loco->f0 = LAYOUT_UNKNOWN;
        loco->direction = MM_DIR_NONE;
        loco->format = d.format;
        loco->firstSeen = timeMs;
        bits |= LAYOUT_NEW;
    }
    if (loco->format != d.format) {
        loco->format = d.format;
        bits |= LAYOUT_FORMAT;
    }
    if (d.speed != MM_SPEED_NONE && d.speed != loco->speed) {
        loco->speed = d.speed;
        bits |= LAYOUT_SPEED;
    }
    if (d.direction == MM_DIR_CHANGE) {
        // A central unit repeats the change several times; the decoder
        // turns once.  Which way it faces now is not on the line.
        if (!loco->lastWasTurn) {
            bits |= LAYOUT_TURNED;
            if (loco->direction != MM_DIR_NONE) bits |= LAYOUT_DIRECTION;
            loco->direction = MM_DIR_NONE;
        }
    } else if (d.direction != MM_DIR_NONE && d.direction != loco->direction) {
        loco->direction = d.direction;
        bits |= LAYOUT_DIRECTION;
    }
    loco->lastWasTurn = d.direction == MM_DIR_CHANGE;
    if (d.f0 != loco->f0) {
        loco->f0 = d.f0;
        bits |= LAYOUT_F0;
    }
    for (int f = 0; f < 4; f++) {
        if (!(d.functionMask >> f & 1)) continue;
        const uint8_t bit = static_cast<uint8_t>(1u << f);
        const bool known = loco->functionsKnown & bit;
        if (!known || ((loco->functionState ^ d.functionState) & bit)) {
            loco->functionsKnown |= bit;
            loco->functionState =
                static_cast<uint8_t>((loco->functionState & ~bit) | (d.functionState & bit));
            // Heard of for the first time (a refresh reaching F3): learned, not changed.
            if (known) bits |= LAYOUT_F1 << f;
        }
    }
    CountRate(loco, timeMs);
    const uint32_t gap = timeMs - loco->lastSeen;
    if (loco->commands > 0 && gap > loco->longestGap.to - loco->longestGap.from)
        loco->longestGap = BlindSpan{loco->lastSeen, timeMs};
    loco->commands++;
    loco->lastSeen = timeMs;
    if (bits) loco->changedAt = timeMs;
    return bits;
}

unsigned ApplyOutput(OutputState* output, uint32_t timeMs, const MmDecoded& d) {
    unsigned bits = 0;
    if (!output->seen) {
        std::memset(output, 0, sizeof *output);
        output->seen = true;
        output->on = d.on;
        output->firstSeen = timeMs;
        bits |= LAYOUT_NEW;
    } else if (output->on != d.on) {
        output->on = d.on;
        bits |= LAYOUT_ON;
    }
    output->accessory = d.accessory;
    output->commands++;
    output->lastSeen = timeMs;
    if (bits) output->changedAt = timeMs;
    return bits;
}

}  // namespace

void ResetLayout(LayoutState* layout) {
    std::memset(layout, 0, sizeof *layout);
}

void ApplyLayoutCommand(LayoutState* layout, uint32_t timeMs, const MmDecoded& command,
                        LayoutChange* change) {
    change->bits = 0;
    change->kind = command.kind;
    change->slot = -1;
    if (command.kind == MM_KIND_LOCO) {
        LocoState& loco = layout->loco[command.address];
        change->slot = command.address;
        change->oldLoco = loco;
        change->bits = ApplyLoco(&loco, timeMs, command);
        change->bits |= Sighted(*layout, &loco.blind, change->bits & LAYOUT_NEW, true,
                                change->oldLoco.lastSeen, timeMs, &change->unseen);
        change->newLoco = loco;
    } else if (command.kind == MM_KIND_ACCESSORY) {
        const int slot = AccessoryOutputSlot(command.address, command.output & 7);
        OutputState& output = layout->output[slot];
        change->slot = slot;
        change->oldOutput = output;
        change->bits = ApplyOutput(&output, timeMs, command);
        change->bits |= Sighted(*layout, &output.blind, change->bits & LAYOUT_NEW, false,
                                change->oldOutput.lastSeen, timeMs, &change->unseen);
        change->newOutput = output;
    }
}

void ApplyLayoutNoise(LayoutState* layout, uint32_t fromMs, uint32_t toMs) {
    layout->noiseCount++;
    layout->lastNoise = BlindSpan{fromMs, toMs};
}

bool UnseenSince(const LayoutState& layout, const BlindRecord& blind, uint32_t lastSeen,
                 uint32_t endMs, BlindSpan* span) {
    if (blind.noiseMark == layout.noiseCount || OnTime(blind, endMs - lastSeen)) return false;
    *span = BlindSpan{lastSeen, endMs > lastSeen ? endMs : lastSeen};
    return true;
}

unsigned LocoCommandRate(const LocoState& loco, uint32_t nowMs) {
    if (loco.commands == 0) return 0;
    const uint32_t second = nowMs / 1000;
    if (second == loco.rateSecond) return loco.ratePrevious;
    if (second == loco.rateSecond + 1) return loco.rateCount;
    return 0;
}
