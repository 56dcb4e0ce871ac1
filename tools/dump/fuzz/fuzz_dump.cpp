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

#include "tools/dump/decode/stream_decoder.h"
#include "tools/dump/dump_report.h"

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
