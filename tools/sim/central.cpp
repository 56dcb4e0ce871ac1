// The imitated central unit; see central.h.
#include "tools/sim/central.h"

#include <cstdio>
#include <cstring>

namespace {

// A loco line queues at most a direction change, a speed packet and F1..F4.
constexpr int SIM_MAX_PACKETS_PER_STEP = 6;

void LocoPacket(int address, const SimLocoState& loco, MmLocoKind kind, int function,
                SimPacket* packet) {
    const MmLocoCommand command = {
        address,    loco.format,    loco.f0,  kind,
        loco.speed, loco.direction, function, function ? loco.functions[function] : false};
    MmEncodeLoco(command, packet->trits);
    packet->kind = SIM_PACKET_LOCO;
    packet->count = static_cast<int>(MmLocoChars(packet->trits, packet->chars));

    const bool mm2 = loco.format == MM_FORMAT_MM2;
    int n = std::snprintf(packet->text, sizeof packet->text, "loco %d %s f0 %s", address,
                          mm2 ? "mm2" : "mm1", loco.f0 ? "on" : "off");
    const size_t left = sizeof packet->text - static_cast<size_t>(n);
    if (kind == MM_LOCO_DIRECTION_CHANGE)
        std::snprintf(packet->text + n, left, " change");
    else if (kind == MM_LOCO_FUNCTION)
        std::snprintf(packet->text + n, left, " speed %d f%d %s", loco.speed, function,
                      loco.functions[function] ? "on" : "off");
    else if (mm2)
        std::snprintf(packet->text + n, left, " speed %d %s", loco.speed,
                      loco.direction == MM_FORWARD ? "forward" : "reverse");
    else
        std::snprintf(packet->text + n, left, " speed %d", loco.speed);
}

void AccessoryPacket(const MmAccessoryCommand& command, SimPacket* packet) {
    MmEncodeAccessory(command, packet->trits);
    packet->kind = SIM_PACKET_ACCESSORY;
    packet->count = static_cast<int>(MmAccessoryChars(packet->trits, packet->chars));
    const char* state = command.on ? "on" : "off";
    if (command.decoder >= 1)  // written back as the keyboard's number
        std::snprintf(packet->text, sizeof packet->text, "accessory %d %s %s",
                      (command.decoder - 1) * 4 + command.output / 2 + 1,
                      command.output % 2 ? "green" : "red", state);
    else
        std::snprintf(packet->text, sizeof packet->text, "accessory decoder 0 output %d %s",
                      command.output, state);
}

void IdlePacket(SimPacket* packet) {
    MmIdleTrits(packet->trits);
    packet->kind = SIM_PACKET_IDLE;
    packet->count = static_cast<int>(MmLocoChars(packet->trits, packet->chars));
    std::snprintf(packet->text, sizeof packet->text, "idle");
}

void Enqueue(SimCentral* central, const SimPacket& packet) {
    SimQueued& slot = central->queue[(central->queueHead + central->queueSize) % SIM_QUEUE_SIZE];
    slot.packet = packet;
    slot.remaining = SIM_NEW_COMMAND_REPEATS;
    central->queueSize++;
}

void ApplyLoco(SimCentral* central, const SimLocoChange& change) {
    SimLocoState& loco = central->locos[change.address];
    const bool isNew = !loco.known;
    if (isNew) {
        loco = {};
        loco.known = true;
        loco.direction = MM_FORWARD;
        central->order[central->knownCount++] = static_cast<uint8_t>(change.address);
    }
    loco.format = change.format;
    const bool mm2 = loco.format == MM_FORMAT_MM2;
    if (change.f0 != SIM_UNCHANGED) loco.f0 = change.f0 == 1;
    if (change.speed != SIM_UNCHANGED) loco.speed = change.speed;

    const bool newDirection =
        change.direction != SIM_UNCHANGED && change.direction != loco.direction;
    if (change.change || newDirection)
        loco.direction = loco.direction == MM_FORWARD ? MM_REVERSE : MM_FORWARD;

    SimPacket packet;
    if (!mm2 && (change.change || newDirection)) {
        // MM1 knows only "change direction"; its repeats go out back to back
        // so that a decoder sees one change, not several.
        LocoPacket(change.address, loco, MM_LOCO_DIRECTION_CHANGE, 0, &packet);
        Enqueue(central, packet);
    }
    const bool speedPacket = isNew || change.formatNamed || change.speed != SIM_UNCHANGED ||
                             change.f0 != SIM_UNCHANGED ||
                             (mm2 && (change.change || change.direction != SIM_UNCHANGED));
    if (speedPacket) {
        LocoPacket(change.address, loco, MM_LOCO_SPEED, 0, &packet);
        Enqueue(central, packet);
    }
    for (int f = 1; f <= 4; f++) {
        if (change.functions[f - 1] == SIM_UNCHANGED) continue;
        loco.functions[f] = change.functions[f - 1] == 1;
        LocoPacket(change.address, loco, MM_LOCO_FUNCTION, f, &packet);
        Enqueue(central, packet);
    }
}

// Applies the steps whose time has come; false once `stop` is due.
bool ApplySteps(SimCentral* central) {
    const SimScenario* scenario = central->scenario;
    while (central->nextStep < scenario->count && central->resumeUs <= central->nowUs) {
        if (SIM_QUEUE_SIZE - central->queueSize < SIM_MAX_PACKETS_PER_STEP) break;
        const SimStep& step = scenario->steps[central->nextStep];
        switch (step.kind) {
            case SIM_STEP_LOCO:
                ApplyLoco(central, step.loco);
                break;
            case SIM_STEP_ACCESSORY: {
                SimPacket packet;
                AccessoryPacket(step.accessory, &packet);
                Enqueue(central, packet);
                break;
            }
            case SIM_STEP_PAUSE:
                central->resumeUs = central->nowUs + step.timeUs;
                break;
            case SIM_STEP_SILENCE:
            case SIM_STEP_STOP:
                // What was commanded before reaches the line first.
                if (central->queueSize > 0) return true;
                if (step.kind == SIM_STEP_STOP) return false;
                central->nowUs += step.timeUs;
                break;
        }
        central->nextStep++;
    }
    return true;
}

void RefreshPacket(SimCentral* central, SimPacket* packet) {
    if (central->knownCount == 0) {
        IdlePacket(packet);
        return;
    }
    const int address = central->order[central->refreshNext];
    central->refreshNext = (central->refreshNext + 1) % central->knownCount;
    SimLocoState& loco = central->locos[address];
    const int turn = loco.refreshTurn++;
    if (loco.format == MM_FORMAT_MM2 && turn % 2 == 1)
        LocoPacket(address, loco, MM_LOCO_FUNCTION, (turn / 2) % 4 + 1, packet);
    else
        LocoPacket(address, loco, MM_LOCO_SPEED, 0, packet);
}

}  // namespace

void SimCentralInit(SimCentral* central, const SimScenario* scenario, long long pairGapUs) {
    std::memset(central, 0, sizeof *central);
    central->scenario = scenario;
    central->pairGapUs = pairGapUs;
}

void SimCentralSetTiming(SimCentral* central, const SimCentralTiming& timing) {
    central->timing = timing;
}

bool SimCentralNext(SimCentral* central, SimBurst* burst) {
    if (!ApplySteps(central)) return false;

    bool groupEnds = true;  // the last double packet of this command for now
    if (central->queueSize > 0) {
        SimQueued& head = central->queue[central->queueHead];
        burst->packet = head.packet;
        if (--head.remaining == 0) {
            central->queueHead = (central->queueHead + 1) % SIM_QUEUE_SIZE;
            central->queueSize--;
        } else {
            groupEnds = false;
        }
    } else {
        if (central->refreshLeft == 0) {
            RefreshPacket(central, &central->refreshPacket);
            central->refreshLeft =
                central->timing.refreshRepeats > 1 ? central->timing.refreshRepeats : 1;
        }
        burst->packet = central->refreshPacket;
        groupEnds = --central->refreshLeft == 0;
    }
    const SimCentralTiming& timing = central->timing;

    // Accessory bits are half as long as locomotive bits, and so are their gaps.
    const bool accessory = burst->packet.kind == SIM_PACKET_ACCESSORY;
    const long long packetUs = accessory ? MM_ACCESSORY_PACKET_US : MM_LOCO_PACKET_US;
    long long copyGapUs = accessory ? MM_ACCESSORY_COPY_GAP_US : MM_LOCO_COPY_GAP_US;
    long long pairGapUs = accessory ? MM_ACCESSORY_PAIR_GAP_US : MM_LOCO_PAIR_GAP_US;
    // A given central's measured gaps are those of its locomotive packets.
    if (!accessory && timing.copyGapUs > 0) copyGapUs = timing.copyGapUs;
    if (!accessory && timing.pairGapUs > 0) pairGapUs = timing.pairGapUs;
    if (!accessory && groupEnds && timing.groupGapUs > 0) pairGapUs = timing.groupGapUs;
    if (central->pairGapUs > 0) pairGapUs = central->pairGapUs;

    burst->startUs[0] = central->nowUs;
    burst->startUs[1] = central->nowUs + packetUs + copyGapUs;
    burst->endUs = burst->startUs[1] + packetUs + pairGapUs;
    central->nowUs = burst->endUs;
    return true;
}
