// One switch between the two decoders of the character stream, with the
// same events: the stream aligner (rules, stream_aligner.h) and the decoder
// by the most likely reading (likely_decoder.h).  The views take the events
// and the counts from here and do not know which one ran.
//
//   DecoderByName  "rules" or "likely", false for any other name
//   StartDecoder / DecodeRecord / FlushDecoder  as the decoder's own three
//   DecoderCounts  its counts
#pragma once

#include "tools/dump/decode/likely_decoder.h"
#include "tools/dump/decode/stream_aligner.h"

enum DecoderKind : uint8_t { DECODER_RULES, DECODER_LIKELY };
constexpr DecoderKind DECODER_DEFAULT = DECODER_RULES;

struct StreamDecoder {
    DecoderKind kind;
    StreamAligner rules;
    LikelyDecoder likely;
};

bool DecoderByName(const char* name, DecoderKind* kind);

inline void StartDecoder(StreamDecoder* d, DecoderKind kind, const AlignOptions& options,
                         const AlignListener& listener) {
    d->kind = kind;
    if (kind == DECODER_LIKELY)
        StartLikely(&d->likely, options, listener);
    else
        StartAligner(&d->rules, options, listener);
}

inline void DecodeRecord(StreamDecoder* d, const uint8_t* chars, size_t count, uint32_t time,
                         bool pauseAfter) {
    if (d->kind == DECODER_LIKELY)
        LikelyRecord(&d->likely, chars, count, time, pauseAfter);
    else
        AlignRecord(&d->rules, chars, count, time, pauseAfter);
}

inline void FlushDecoder(StreamDecoder* d) {
    if (d->kind == DECODER_LIKELY)
        FlushLikely(&d->likely);
    else
        FlushAligner(&d->rules);
}

inline const AlignCounts& DecoderCounts(const StreamDecoder* d) {
    return d->kind == DECODER_LIKELY ? d->likely.counts : d->rules.counts;
}
