// Test support; see line_records.h.
#include "tools/dump/tests/line_records.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "tools/dump/decode/stream_decoder.h"
#include "tools/dump/decode/trace_reader.h"

namespace {

constexpr double SILENCE_US = 10000;  // the recorder's read time-out

void PutRecord(std::vector<uint8_t>* trace, uint32_t ms, const uint8_t* chars, size_t count) {
    for (int i = 0; i < 4; i++) trace->push_back(static_cast<uint8_t>(ms >> (8 * i)));
    trace->insert(trace->end(), {TRACE_TAG, TRACE_KIND_PACKET, static_cast<uint8_t>(count)});
    trace->insert(trace->end(), chars, chars + count);
}

// Every character is accounted for: each event begins where the last one
// ended.  The first gap found is kept.
void Account(AlignedTrace* out, uint64_t index, uint64_t count) {
    if (index != out->accounted && out->firstGap == ~0ull) out->firstGap = out->accounted;
    out->accounted = index + count;
}

void OnPacket(void* context, const AlignPacket& p) {
    AlignedTrace* out = static_cast<AlignedTrace*>(context);
    Account(out, p.index, p.length);
    out->packets.push_back(
        {p.index, p.time, std::vector<uint8_t>(p.chars, p.chars + p.length), p.decoded});
    out->order.push_back(0);
}

void OnNoise(void* context, const AlignNoise& n) {
    AlignedTrace* out = static_cast<AlignedTrace*>(context);
    Account(out, n.index, n.count);
    out->noise.push_back(n);
    out->noise.back().chars = nullptr;
    out->order.push_back(1);
}

}  // namespace

std::vector<uint8_t> CutIntoTrace(const std::vector<LineChar>& stream) {
    // Header of 2000-03-02 14:30:00.
    std::vector<uint8_t> trace = {0xE8, 0x7A, 0xBE, 0x38, TRACE_TAG, TRACE_KIND_HEADER, 0};
    uint8_t pending[TRACE_MAX_PACKET];
    size_t count = 0;
    double lastUs = 0;
    for (const LineChar& lc : stream) {
        if (count > 0 && lc.us - lastUs >= SILENCE_US) {
            PutRecord(&trace, static_cast<uint32_t>((lastUs + SILENCE_US) / 1000), pending, count);
            count = 0;
        }
        pending[count++] = lc.c;
        lastUs = lc.us;
        if (count == TRACE_MAX_PACKET) {
            PutRecord(&trace, static_cast<uint32_t>(lc.us / 1000), pending, count);
            count = 0;
        }
    }
    if (count > 0)
        PutRecord(&trace, static_cast<uint32_t>((lastUs + SILENCE_US) / 1000), pending, count);
    return trace;
}

AlignedTrace AlignTrace(const std::vector<uint8_t>& trace, bool invert) {
    DecoderKind kind = DECODER_DEFAULT;
    const char* name = std::getenv("PELITRAX_DECODER");
    if (name != nullptr) DecoderByName(name, &kind);
    return AlignTrace(trace, invert, kind);
}

AlignedTrace AlignTrace(const std::vector<uint8_t>& trace, bool invert, DecoderKind kind) {
    AlignedTrace out;
    auto reader = std::make_unique<TraceReader>();
    auto decoder = std::make_unique<StreamDecoder>();
    OpenTraceMemory(reader.get(), trace.data(), trace.size(), 0);
    StartDecoder(decoder.get(), kind, AlignOptions{invert}, AlignListener{OnPacket, OnNoise, &out});
    TraceView view;
    while (NextTraceRecord(reader.get(), &view) == TRACE_RECORD)
        if (view.kind == TRACE_KIND_PACKET)
            DecodeRecord(decoder.get(), view.payload, view.length, view.time,
                         view.length < TRACE_MAX_PACKET);
    FlushDecoder(decoder.get());
    out.counts = DecoderCounts(decoder.get());
    if (out.accounted != out.counts.chars && out.firstGap == ~0ull) out.firstGap = out.accounted;
    return out;
}
