// Märklin-Motorola packet encoding; see mm_encode.h.
//
// T6..T9 of a locomotive packet pair the speed code's bits A B C D (first
// bit of each trit, A in T6) with E F G H (second bits).  MM1 repeats
// A B C D there; MM2 puts its direction or function code there and must keep
// the packet from reading as MM1, which it does by the exception codes.
#include "tools/mm/mm_encode.h"

namespace {

// The trit whose first bit is `first` and second bit `second`.
MmTrit TritOfBits(int first, int second) {
    if (first && second) return MM_H;
    if (first) return MM_O;
    if (second) return MM_U;
    return MM_L;
}

int FirstBit(MmTrit trit) {
    return trit == MM_H || trit == MM_O;
}
int SecondBit(MmTrit trit) {
    return trit == MM_H || trit == MM_U;
}

// Speed step 0 is stop (code 0), code 1 is MM1's direction change, so the
// steps 1..14 are codes 2..15.
int SpeedCode(int step) {
    return step == 0 ? 0 : step + 1;
}

// E F G H of an MM2 function packet for F1..F4 (index 1..4), H = state.
constexpr int MM2_FUNCTION_EFG[5][3] = {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}};

}  // namespace

bool MmAddressTrits(int address, MmTrit trits[MM_ADDRESS_TRITS]) {
    if (address < 0 || address >= MM_ADDRESS_COUNT) return false;
    for (int i = 0; i < MM_ADDRESS_TRITS; i++) trits[i] = MmAddressTable[address][i];
    return true;
}

int MmAddressFromTrits(const MmTrit trits[MM_ADDRESS_TRITS]) {
    for (int address = 0; address < MM_ADDRESS_COUNT; address++) {
        const MmTrit* row = MmAddressTable[address];
        if (row[0] == trits[0] && row[1] == trits[1] && row[2] == trits[2] && row[3] == trits[3])
            return address;
    }
    return -1;
}

bool MmEncodeLoco(const MmLocoCommand& command, MmTrit trits[MM_PACKET_TRITS]) {
    if (command.address < 0 || command.address >= MM_ADDRESS_COUNT) return false;
    if (command.format != MM_FORMAT_MM1 && command.format != MM_FORMAT_MM2) return false;
    const bool mm2 = command.format == MM_FORMAT_MM2;

    int code;
    switch (command.kind) {
        case MM_LOCO_SPEED:
            if (command.speed < 0 || command.speed > 14) return false;
            if (mm2 && command.direction != MM_FORWARD && command.direction != MM_REVERSE)
                return false;
            code = SpeedCode(command.speed);
            break;
        case MM_LOCO_DIRECTION_CHANGE:
            if (mm2) return false;
            code = 1;
            break;
        case MM_LOCO_FUNCTION:
            if (!mm2 || command.function < 1 || command.function > 4) return false;
            if (command.speed < 0 || command.speed > 14) return false;
            code = SpeedCode(command.speed);
            break;
        default:
            return false;
    }
    const int abcd[4] = {code & 1, (code >> 1) & 1, (code >> 2) & 1, (code >> 3) & 1};

    int efgh[4] = {abcd[0], abcd[1], abcd[2], abcd[3]};  // MM1: the code twice
    if (mm2 && command.kind == MM_LOCO_SPEED) {
        // H = not D tells a direction packet from a function packet.
        const int reverse = command.direction == MM_REVERSE;
        efgh[0] = reverse;
        efgh[1] = !reverse;
        efgh[2] = reverse;
        efgh[3] = !abcd[3];
    } else if (mm2) {
        const int* efg = MM2_FUNCTION_EFG[command.function];
        const int on = command.functionOn ? 1 : 0;
        efgh[0] = efg[0];
        efgh[1] = efg[1];
        efgh[2] = efg[2];
        efgh[3] = on;
        if (efgh[0] == abcd[0] && efgh[1] == abcd[1] && efgh[2] == abcd[2] && on == abcd[3]) {
            // The packet would read as MM1; this pattern is what MM2 senders use instead.
            efgh[0] = on ? 0 : 1;
            efgh[1] = on ? 1 : 0;
            efgh[2] = on ? 0 : 1;
        }
    }

    MmAddressTrits(command.address, trits);
    trits[4] = command.f0 ? MM_H : MM_L;
    for (int i = 0; i < 4; i++) trits[5 + i] = TritOfBits(abcd[i], efgh[i]);
    return true;
}

bool MmEncodeAccessory(const MmAccessoryCommand& command, MmTrit trits[MM_PACKET_TRITS]) {
    if (command.decoder < 0 || command.decoder >= MM_ADDRESS_COUNT) return false;
    if (command.output < 0 || command.output > 7) return false;
    MmAddressTrits(command.decoder, trits);
    trits[4] = MM_L;  // H here would be the old function decoders' format
    for (int i = 0; i < 3; i++) trits[5 + i] = (command.output >> i) & 1 ? MM_H : MM_L;
    trits[8] = command.on ? MM_H : MM_L;
    return true;
}

void MmIdleTrits(MmTrit trits[MM_PACKET_TRITS]) {
    MmAddressTrits(0, trits);
    for (int i = 4; i < MM_PACKET_TRITS; i++) trits[i] = MM_L;
}

bool MmAccessoryByNumber(int number, bool green, bool on, MmAccessoryCommand* command) {
    // Four output pairs per decoder; decoder 256 would be needed for 1021..1024
    // and the address table ends at 255.
    if (number < 1 || number > 4 * (MM_ADDRESS_COUNT - 1)) return false;
    command->decoder = (number - 1) / 4 + 1;
    command->output = 2 * ((number - 1) % 4) + (green ? 1 : 0);
    command->on = on;
    return true;
}

size_t MmLocoChars(const MmTrit trits[MM_PACKET_TRITS], uint8_t chars[MM_LOCO_CHARS]) {
    for (int i = 0; i < MM_PACKET_TRITS; i++) {
        chars[2 * i] = FirstBit(trits[i]) ? MM_CHAR_BIT1 : MM_CHAR_BIT0;
        chars[2 * i + 1] = SecondBit(trits[i]) ? MM_CHAR_BIT1 : MM_CHAR_BIT0;
    }
    return MM_LOCO_CHARS;
}

size_t MmAccessoryChars(const MmTrit trits[MM_PACKET_TRITS], uint8_t chars[MM_ACCESSORY_CHARS]) {
    static constexpr uint8_t CHAR_OF_TRIT[4] = {MM_ACC_CHAR_L, MM_ACC_CHAR_H, MM_ACC_CHAR_O,
                                                MM_ACC_CHAR_U};
    for (int i = 0; i < MM_PACKET_TRITS; i++) chars[i] = CHAR_OF_TRIT[trits[i] & 3];
    return MM_ACCESSORY_CHARS;
}

int MmTritBit(MmTrit trit, int which) {
    return which == 0 ? FirstBit(trit) : SecondBit(trit);
}

char MmTritLetter(MmTrit trit) {
    return "LHOU"[trit & 3];
}

void MmTritsText(const MmTrit trits[MM_PACKET_TRITS], char text[MM_PACKET_TRITS + 1]) {
    for (int i = 0; i < MM_PACKET_TRITS; i++) text[i] = MmTritLetter(trits[i]);
    text[MM_PACKET_TRITS] = '\0';
}
