// The Value Change Dump of the track signal; see dump_vcd.h.
#include "tools/dump/views/dump_vcd.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t UART_BAUD = 38400;  // the recorder's port: one bit is 26.04 µs
constexpr int CHAR_BITS = 8;           // start, six data, stop

// The start of UART bit `bits` after a record's start, rounded to the
// microsecond without drifting over a long record.  A microsecond keeps
// every pulse within 1 µs of its width (26 µs the shortest) and the sample
// rate of a viewer that samples the dump (PulseView) at 1 MHz: a whole
// recording fits in its memory.
uint64_t BitUs(uint64_t bits) {
    return (bits * 1000000ull + UART_BAUD / 2) / UART_BAUD;
}

void Text(VcdWriter* w, const char* text) {
    w->sink(w->context, text, std::strlen(text));
}

void At(VcdWriter* w, uint64_t us) {
    if (w->timeWritten && us <= w->writtenUs) return;
    char line[32];
    std::snprintf(line, sizeof line, "#%llu\n", static_cast<unsigned long long>(us));
    Text(w, line);
    w->writtenUs = us;
    w->timeWritten = true;
}

void Level(VcdWriter* w, uint64_t us, int level) {
    if (level == w->level) return;
    At(w, us);
    Text(w, level ? "1!\n" : "0!\n");
    w->level = level;
}

// A bus is written bit by bit, one 1-bit wire each ("address [0]" ..
// "address [7]"): GTKWave joins such wires into the bus again, and the VCD
// reader of PulseView's library before 0.6 drops every block of changes
// that holds a vector.  Only the bits that change are written.
void Bus(VcdWriter* w, int value, int firstBit, int bits) {
    for (int b = 0; b < bits; b++) {
        const int bit = value < 0 ? -1 : value >> b & 1;
        int& last = w->busBits[firstBit + b];
        if (last == bit) continue;
        last = bit;
        const char line[3] = {bit < 0 ? 'x' : static_cast<char>('0' + bit),
                              static_cast<char>(VCD_FIRST_BUS_ID + firstBit + b), '\n'};
        w->sink(w->context, line, sizeof line);
    }
}

void Buses(VcdWriter* w, int address, int speed, int kind) {
    Bus(w, address, 0, VCD_ADDRESS_BITS);
    Bus(w, speed, VCD_ADDRESS_BITS, VCD_SPEED_BITS);
    Bus(w, kind, VCD_ADDRESS_BITS + VCD_SPEED_BITS, VCD_KIND_BITS);
}

const char* BusName(int bit, int* index) {
    if (bit < VCD_ADDRESS_BITS) return *index = bit, "address";
    bit -= VCD_ADDRESS_BITS;
    if (bit < VCD_SPEED_BITS) return *index = bit, "speed";
    return *index = bit - VCD_SPEED_BITS, "kind";
}

// The oldest queued record onto the wire: its bus change at its start,
// then the level of every UART bit of every character.
void WriteOldest(VcdWriter* w) {
    const VcdQueued& q = w->queue[w->head];
    if (q.busSet) {
        At(w, q.startUs);
        Buses(w, q.address, q.speed, q.kind);
    }
    for (size_t i = 0; i < q.length; i++) {
        const unsigned c = q.chars[i];
        for (int k = 0; k < CHAR_BITS; k++) {
            // Start bit high (the pulse's rising edge); a data bit 0 is
            // line still high; the stop bit low.
            const int level = k == 0 ? 1 : k == CHAR_BITS - 1 ? 0 : !(c >> (k - 1) & 1);
            Level(w, q.startUs + BitUs(i * CHAR_BITS + k), level);
        }
    }
    w->head = (w->head + 1) % VCD_QUEUE;
    w->count--;
}

}  // namespace

void VcdBegin(VcdWriter* w, VcdSink sink, void* context, const char* start, bool invert) {
    std::memset(w, 0, sizeof *w);
    w->sink = sink;
    w->context = context;
    w->invert = invert;
    if (start != nullptr) {
        Text(w, "$date ");
        Text(w, start);
        Text(w, " $end\n");
    }
    Text(w, "$version pelitrax-dump " PELITRAX_VERSION_TEXT
            " $end\n"
            "$comment the track signal as the UART received it (38400 bit/s 6N1) $end\n"
            "$timescale 1us $end\n"
            "$scope module mm $end\n"
            "$var wire 1 ! track $end\n");
    char line[48];
    for (int b = 0; b < VCD_BUS_BITS; b++) {
        int index;
        const char* name = BusName(b, &index);
        std::snprintf(line, sizeof line, "$var wire 1 %c %s [%d] $end\n", VCD_FIRST_BUS_ID + b,
                      name, index);
        Text(w, line);
    }
    Text(w, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n0!\n");
    for (int b = 0; b < VCD_BUS_BITS; b++) w->busBits[b] = 2;  // none yet
    Buses(w, -1, -1, VCD_KIND_OTHER);
    Text(w, "$end\n");
    w->timeWritten = true;
    w->writtenUs = 0;
}

void VcdRecord(VcdWriter* w, uint32_t stampMs, const uint8_t* chars, size_t length) {
    if (length > MM_RECORD_CHARS) length = MM_RECORD_CHARS;
    if (w->count == VCD_QUEUE) WriteOldest(w);
    VcdQueued& q = w->queue[(w->head + w->count) % VCD_QUEUE];
    q.stampMs = stampMs;
    q.length = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; i++) q.chars[i] = (w->invert ? ~chars[i] : chars[i]) & 0x3F;
    const uint64_t stampUs = static_cast<uint64_t>(stampMs) * 1000;
    const uint64_t span = BitUs(length * CHAR_BITS);
    uint64_t startUs = stampUs > span ? stampUs - span : 0;
    // A record never starts before the one before it has ended (stamps are
    // whole milliseconds; a record holds 3.75 ms of signal), nor at time 0,
    // where the initial values stand.
    if (startUs < w->endUs) startUs = w->endUs;
    if (startUs == 0) startUs = 1;
    q.startUs = startUs;
    q.busSet = false;
    w->endUs = startUs + span;
    w->count++;
}

void VcdPacket(VcdWriter* w, uint32_t stampMs, const MmDecoded* packet) {
    int address = -1, speed = -1, kind = packet == nullptr ? VCD_KIND_NOISE : VCD_KIND_OTHER;
    if (packet != nullptr) {
        switch (packet->kind) {
            case MM_KIND_LOCO:
                address = packet->address;
                speed = packet->speed == MM_SPEED_NONE ? -1 : packet->speed;
                kind = VCD_KIND_LOCO;
                break;
            case MM_KIND_IDLE:
                address = 0;
                speed = 0;
                break;
            case MM_KIND_ACCESSORY:
                kind = VCD_KIND_ACCESSORY;
                address = packet->address;
                break;
            case MM_KIND_FUNCTION:
                address = packet->address;
                break;
            default:
                break;
        }
    }
    if (w->count == 0) {
        // Nothing queued to carry it: the packet shows from the wire's end.
        At(w, w->endUs > w->writtenUs ? w->endUs : w->writtenUs);
        Buses(w, address, speed, kind);
        return;
    }
    // The oldest queued record with the packet's stamp or later carries it;
    // the records before it are done.
    size_t skip = 0;
    while (skip + 1 < w->count && w->queue[(w->head + skip) % VCD_QUEUE].stampMs < stampMs) skip++;
    for (size_t i = 0; i < skip; i++) WriteOldest(w);
    VcdQueued& q = w->queue[w->head];
    q.busSet = true;
    q.address = address;
    q.speed = speed;
    q.kind = kind;
}

void VcdEnd(VcdWriter* w) {
    while (w->count > 0) WriteOldest(w);
    At(w, w->endUs + BitUs(CHAR_BITS));
}
