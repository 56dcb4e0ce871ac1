// libFuzzer target: arbitrary bytes through the reader, the decoder, both
// stream decoders (the aligner's rules and the most likely reading) and
// every output format.  The first byte picks the options, the stream
// decoder and the size of the reads, so the fuzzer also explores records
// cut by block seams.  The stream decoder is also fed the bytes directly,
// cut into records of lengths the bytes choose, and its events are
// checked: in stream order, each beginning where the last ended, together
// all the characters.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/dump/decode/stream_decoder.h"
#include "tools/dump/dump_report.h"
#include "trace/tracefile.h"

namespace {

TraceReader Reader;
StreamDecoder Decoder;

// Where the last event ended: the next begins there, for every character
// is a packet's or a noise event's.
uint64_t EventEnd;

void CheckPacket(void*, const AlignPacket& p) {
    if (p.index != EventEnd) __builtin_trap();
    if (p.length != ALIGN_LOCO_UNIT && p.length != ALIGN_ACCESSORY_UNIT) __builtin_trap();
    if (p.decoded.kind != MM_KIND_LOCO && p.decoded.kind != MM_KIND_IDLE &&
        p.decoded.kind != MM_KIND_ACCESSORY && p.decoded.kind != MM_KIND_FUNCTION)
        __builtin_trap();
    if (p.decoded.kind > MM_KIND_IDLE) __builtin_trap();
    EventEnd = p.index + p.length;
}

void CheckNoise(void*, const AlignNoise& n) {
    if (n.index != EventEnd || n.count == 0 || n.kind >= ALIGN_NOISE_KIND_COUNT ||
        n.reason >= ALIGN_REASON_COUNT)
        __builtin_trap();
    EventEnd = n.index + n.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    DumpOptions options;
    DefaultDumpOptions(&options);
    options.outputFd = -1;  // format everything, print nothing
    options.messages = nullptr;
    options.format = static_cast<DumpFormat>(choice % 3);
    options.decoder = choice & 1 ? DECODER_LIKELY : DECODER_RULES;
    options.stats = choice & 0x04;
    options.all = choice & 0x08;
    options.invert = choice & 0x10;
    options.raw = choice & 0x20;
    // The views on the layout: only the changes, or the line as a dump.
    options.changes = (choice & 0x28) == 0x28;
    if ((choice & 0x30) == 0x30) options.format = DUMP_VCD;
    const size_t chunk = choice >> 6 == 0 ? 0 : (choice >> 6) * 5;  // whole, or 5, 10, 15 bytes
    OpenTraceMemory(&Reader, data + 1, size - 1, chunk);
    const int status = RunDump(&Reader, options, "fuzz");
    if (status != DUMP_EXIT_OK && status != DUMP_EXIT_NOT_TRACE) __builtin_trap();

    // The stream decoder on its own: each record's length is a byte of the input.
    EventEnd = 0;
    StartDecoder(&Decoder, options.decoder, AlignOptions{(choice & 2) != 0},
                 AlignListener{CheckPacket, CheckNoise, nullptr});
    for (size_t at = 1; at < size;) {
        const size_t length = 1 + data[at] % 18;
        const size_t count = length < size - at ? length : size - at;
        DecodeRecord(&Decoder, data + at, count, static_cast<uint32_t>(at), count < 18);
        at += count;
    }
    FlushDecoder(&Decoder);
    const AlignCounts& counts = DecoderCounts(&Decoder);
    if (counts.packetChars > counts.chars || EventEnd != counts.chars) __builtin_trap();

    // The decoder on its own, on every window of the input.
    for (size_t at = 1; at + 18 <= size && at < 512; at += 7) {
        MmDecoded decoded;
        MmDecodeRecord(data + at, 18, choice & 1, &decoded);
        if (decoded.kind >= MM_KIND_COUNT || decoded.address > 255) __builtin_trap();
    }
    return 0;
}

// Mutations shaped like a line: the input is an options byte and a trace,
// and most mutations act inside its packet records as a line's faults do,
// keeping each record whole: a character lost or added, a character
// changed (to one an MM bit or trit gives, or by a bit), a record repeated
// or cut in two, as a pause would.  The rest are libFuzzer's own.
namespace {

constexpr size_t HEADER = 1 + TRACE_HEAD_SIZE;  // options byte, header record
constexpr uint8_t LINE_CHARS[] = {0x00, 0x3F, 0x37, 0x34, 0x04, 0x08, 0x07,
                                  0x30, 0x38, 0x3C, 0x3E, 0x1F, 0x01, 0x20};
constexpr size_t MAX_RECORDS = 1 << 14;
size_t Records[MAX_RECORDS];  // where each packet record starts

uint32_t Next(uint32_t* state) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

size_t FindRecords(const uint8_t* data, size_t size) {
    size_t count = 0;
    for (size_t at = HEADER; at + TRACE_HEAD_SIZE < size && count < MAX_RECORDS;) {
        const uint8_t length = data[at + 6];
        if (data[at + 4] != TRACE_TAG || data[at + 5] != TRACE_KIND_PACKET || length == 0 ||
            length > TRACE_MAX_PACKET || at + TRACE_HEAD_SIZE + length > size)
            break;
        Records[count++] = at;
        at += TRACE_HEAD_SIZE + length;
    }
    return count;
}

// One mutation of the record at `at`; the new size, or `size` where it did
// not fit in `maxSize`.
size_t MutateRecord(uint8_t* data, size_t size, size_t maxSize, size_t at, uint32_t* state) {
    uint8_t* length = data + at + 6;
    uint8_t* payload = data + at + TRACE_HEAD_SIZE;
    const size_t end = at + TRACE_HEAD_SIZE + *length;
    const size_t pos = Next(state) % *length;
    switch (Next(state) % 6) {
        case 0:  // a character lost; a record of one goes with it
            if (*length == 1) {
                std::memmove(data + at, data + end, size - end);
                return size - TRACE_HEAD_SIZE - 1;
            }
            std::memmove(payload + pos, payload + pos + 1, size - (at + TRACE_HEAD_SIZE + pos + 1));
            --*length;
            return size - 1;
        case 1:  // a character added
            if (*length == TRACE_MAX_PACKET || size + 1 > maxSize) return size;
            std::memmove(payload + pos + 1, payload + pos, size - (at + TRACE_HEAD_SIZE + pos));
            payload[pos] = LINE_CHARS[Next(state) % sizeof LINE_CHARS];
            ++*length;
            return size + 1;
        case 2:  // a character read as another the line gives
            payload[pos] = LINE_CHARS[Next(state) % sizeof LINE_CHARS];
            return size;
        case 3:  // one data bit flipped
            payload[pos] ^= static_cast<uint8_t>(1u << (Next(state) % 6));
            return size;
        case 4: {  // the record again
            const size_t n = end - at;
            if (size + n > maxSize) return size;
            std::memmove(data + end + n, data + end, size - end);
            std::memcpy(data + end, data + at, n);
            return size + n;
        }
        default: {  // cut in two, as a pause cuts a record short
            if (*length < 2 || size + TRACE_HEAD_SIZE > maxSize) return size;
            const size_t first = 1 + pos % (*length - 1);
            const size_t cut = at + TRACE_HEAD_SIZE + first;
            std::memmove(data + cut + TRACE_HEAD_SIZE, data + cut, size - cut);
            std::memcpy(data + cut, data + at, TRACE_HEAD_SIZE);
            data[cut + 6] = static_cast<uint8_t>(*length - first);
            *length = static_cast<uint8_t>(first);
            return size + TRACE_HEAD_SIZE;
        }
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    uint32_t state = seed | 1;
    const size_t records = Next(&state) % 4 == 0 ? 0 : FindRecords(data, size);
    if (records == 0) return LLVMFuzzerMutate(data, size, maxSize);
    for (uint32_t n = 1 + Next(&state) % 4; n > 0; n--) {
        const size_t found = FindRecords(data, size);
        if (found == 0) break;
        size = MutateRecord(data, size, maxSize, Records[Next(&state) % found], &state);
    }
    return size;
}
