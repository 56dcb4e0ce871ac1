// Test support: a character stream as the recorder's UART delivers it,
// with the time of each character in µs, into trace records cut as the
// recorder cuts them, and a trace through the reader into the stream
// aligner with every event kept.
//
// Cutting: every 18 characters are a record, stamped with the millisecond
// in which the 18th arrived; a remainder is cut when the line has been
// silent for 10 ms (the recorder's read time-out), stamped then.  The end
// of the stream is such a silence.
//
//   CutIntoTrace  characters with times into the bytes of a trace file
//   AlignTrace    a trace's bytes through TraceReader and a decoder,
//                 noting the first character that no event holds
#pragma once

#include <cstdint>
#include <vector>

#include "tools/dump/decode/stream_decoder.h"

struct LineChar {
    uint8_t c;
    double us;  // when the UART delivered it, from the start of recording
};

// A packet event with its characters copied out of the aligner.
struct AlignedPacket {
    uint64_t index;
    uint32_t time;
    std::vector<uint8_t> chars;
    MmDecoded decoded;
};

struct AlignedTrace {
    std::vector<AlignedPacket> packets;
    std::vector<AlignNoise> noise;  // chars not kept
    AlignCounts counts;
    std::vector<int> order;     // per event: 0 packet, 1 noise
    uint64_t accounted = 0;     // where the last event ended
    uint64_t firstGap = ~0ull;  // the first character no event holds, ~0 none
};

std::vector<uint8_t> CutIntoTrace(const std::vector<LineChar>& stream);

AlignedTrace AlignTrace(const std::vector<uint8_t>& trace, bool invert);
// The same through the decoder named; AlignTrace takes the one that
// PELITRAX_DECODER names ("rules" or "likely"), the default without it.
AlignedTrace AlignTrace(const std::vector<uint8_t>& trace, bool invert, DecoderKind kind);
