// trace-gen: writes a synthetic trace file of a given size, as a recording
// of a busy layout would look: every command a double packet (two records),
// locomotives refreshed in turn with MM2 direction and function packets and
// some MM1, accessory double packets and idle packets between them.
//
//   trace-gen [--worst] FILE MEGABYTES
//
// Records are stamped 6 ms apart, about what a full line gives (one
// 18-character record per 3.75 ms of packet plus the gaps).
//
// --worst: the inputs that cost the stream aligner most, one after the
// other, cut into records of 18 as the recorder cuts a stream: accessory
// double packets damaged by the extra 0x3F an H's framing error adds,
// stretches of 4096 characters of such damaged packets that no alignment
// holds, and long runs of one accessory double packet repeated.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/mm/mm_encode.h"
#include "trace/tracefile.h"

namespace {

constexpr size_t BLOCK = 1 << 20;

unsigned char Block[BLOCK + 64];
size_t Used;
unsigned long long Flushed;  // bytes already handed to the file
FILE* File;
ULONG Clock;

void Record(const uint8_t* chars, size_t count) {
    unsigned char* p = Block + Used;
    std::memcpy(p, &Clock, 4);
    p[4] = TRACE_TAG;
    p[5] = TRACE_KIND_PACKET;
    p[6] = static_cast<unsigned char>(count);
    std::memcpy(p + 7, chars, count);
    Used += 7 + count;
    Clock += 6;
    if (Used >= BLOCK) {
        std::fwrite(Block, 1, Used, File);
        Flushed += Used;
        Used = 0;
    }
}

void Loco(const MmLocoCommand& command) {
    MmTrit trits[MM_PACKET_TRITS];
    uint8_t chars[MM_LOCO_CHARS];
    if (!MmEncodeLoco(command, trits)) return;
    MmLocoChars(trits, chars);
    Record(chars, MM_LOCO_CHARS);
    Record(chars, MM_LOCO_CHARS);
}

// A stream of characters, cut into records of 18.
uint8_t Pending[18];
size_t PendingCount;

void Stream(const uint8_t* chars, size_t count) {
    for (size_t i = 0; i < count; i++) {
        Pending[PendingCount++] = chars[i];
        if (PendingCount == sizeof Pending) {
            Record(Pending, PendingCount);
            PendingCount = 0;
        }
    }
}

// One copy of accessory `number`'s packet, red or green, on.
void AccessoryCopy(int number, bool green, uint8_t chars[MM_ACCESSORY_CHARS]) {
    MmAccessoryCommand a{};
    MmTrit trits[MM_PACKET_TRITS];
    MmAccessoryByNumber(number, green, true, &a);
    MmEncodeAccessory(a, trits);
    MmAccessoryChars(trits, chars);
}

// A double packet with the framing error's 0x3F after one H character of
// each copy, where the copy has one.
void DamagedAccessory(int number, unsigned round) {
    uint8_t copy[MM_ACCESSORY_CHARS];
    AccessoryCopy(number, round & 1, copy);
    const uint8_t extra = 0x3F;
    for (int c = 0; c < 2; c++) {
        bool added = false;
        for (int i = 0; i < MM_ACCESSORY_CHARS; i++) {
            Stream(&copy[i], 1);
            if (!added && copy[i] == 0x04 && (i + round + c) % 3 != 0) {
                Stream(&extra, 1);
                added = true;
            }
        }
    }
}

void Worst(unsigned long long limit) {
    for (unsigned round = 0; Flushed + Used < limit; round++) {
        for (int i = 0; i < 50; i++)
            DamagedAccessory(1 + static_cast<int>((round * 50 + i) % 1020), round + i);
        // A gap of 4096 characters: damaged packets, none twice in a row.
        const unsigned long long gapEnd = Flushed + Used + 4096 * 7 / 18 + 4096;
        for (int i = 0; Flushed + Used < gapEnd; i++)
            DamagedAccessory(1 + (i * 37) % 1020, round + i);
        uint8_t copy[MM_ACCESSORY_CHARS];
        AccessoryCopy(1 + static_cast<int>(round % 1020), true, copy);
        for (int i = 0; i < 2000; i++) {
            Stream(copy, sizeof copy);
            Stream(copy, sizeof copy);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool worst = argc == 4 && std::strcmp(argv[1], "--worst") == 0;
    if (argc != 3 + worst) {
        std::fprintf(stderr, "usage: trace-gen [--worst] FILE MEGABYTES\n");
        return 2;
    }
    File = std::fopen(argv[1 + worst], "wb");
    if (!File) {
        std::perror(argv[1 + worst]);
        return 1;
    }
    const unsigned long long limit = std::strtoull(argv[2 + worst], nullptr, 10) * 1000000ULL;
    // Header: 2 March 2000, 14:30:00.
    const unsigned char header[7] = {0xE8, 0x7A, 0xBE, 0x38, TRACE_TAG, TRACE_KIND_HEADER, 0};
    std::memcpy(Block, header, sizeof header);
    Used = sizeof header;
    if (worst) Worst(limit);
    for (unsigned round = 0; !worst && Flushed + Used < limit; round++) {
        for (int address = 1; address <= 255 && Flushed + Used < limit; address += 7) {
            MmLocoCommand c{};
            c.address = address;
            c.format = address % 5 == 0 ? MM_FORMAT_MM1 : MM_FORMAT_MM2;
            c.f0 = (round + address) & 1;
            c.kind = MM_LOCO_SPEED;
            c.speed = static_cast<int>((round + address) % 15);
            c.direction = (round / 3 + address) & 1 ? MM_REVERSE : MM_FORWARD;
            Loco(c);
            if (c.format == MM_FORMAT_MM2) {
                c.kind = MM_LOCO_FUNCTION;
                c.function = 1 + static_cast<int>(round % 4);
                c.functionOn = (round / 4 + address) & 1;
                Loco(c);
            }
            if (address % 37 == 1) {
                MmAccessoryCommand a{};
                MmTrit trits[MM_PACKET_TRITS];
                uint8_t chars[2 * MM_ACCESSORY_CHARS];
                MmAccessoryByNumber(1 + static_cast<int>((round * 7 + address) % 1020), round & 1,
                                    true, &a);
                MmEncodeAccessory(a, trits);
                MmAccessoryChars(trits, chars);
                std::memcpy(chars + MM_ACCESSORY_CHARS, chars, MM_ACCESSORY_CHARS);
                Record(chars, sizeof chars);
            }
            if (address % 50 == 1) {
                MmTrit trits[MM_PACKET_TRITS];
                uint8_t chars[MM_LOCO_CHARS];
                MmIdleTrits(trits);
                MmLocoChars(trits, chars);
                Record(chars, MM_LOCO_CHARS);
                Record(chars, MM_LOCO_CHARS);
            }
        }
    }
    std::fwrite(Block, 1, Used, File);
    return std::fclose(File) == 0 ? 0 : 1;
}
