// The statistics of pelitrax-dump --stats: per address the commands and the
// last known state, per kind the counts, and the signal quality with one
// verdict line.  A listener of the aligner's events like the line formats;
// the state lives in one DumpStats that the caller owns.
//
// The verdict tells the kinds of trouble apart by the noise events:
// - a foreign signal (DCC, mfx) is the central's other protocol, not a
//   fault: the share of the Motorola characters (all but the foreign ones)
//   in decoded double packets says how clean the line is, and the verdict
//   names the other protocol where it holds 1 % of the characters or more;
//   a line of nothing else has no Motorola signal;
// - lost and added characters, copies that differ and spikes are what a
//   poor contact, the wiring or the booster do: they lower the share;
// - an interface wired the other way round frames every short pulse as a
//   character of one bit: foreign signals of such characters where hardly
//   anything decodes;
// - an interface that complements the characters shows in a reading with
//   every character complemented: where that reading of the first
//   characters decodes far better than the plain one, the verdict says so.
//
//   StartStats     all counts zero
//   CountRecord    a record's stamp, for the record count, rate and gaps
//   CountCommand   a decoded double packet (or, with --all, a record)
//   CountNoise     a noise event
//   TallyNoise     a noise event, for the verdict and the reason counts
//   WiringLooksInverted  the complemented reading decodes far better
//   SignalVerdict  the verdict line in words
//   PrintStats     the whole report (with the turnouts of dump_stats_json.cpp)
//   PrintTurnouts  per accessory number the output switched last
//   PrintStatsJson the same figures as one JSON object
#pragma once

#include <cstdint>

#include "tools/dump/decode/layout_state.h"
#include "tools/dump/decode/stream_aligner.h"
#include "tools/dump/views/dump_output.h"
#include "tools/mm/mm_decode.h"
#include "tools/mm/mm_encode.h"

struct DumpLocoStats {
    uint32_t commands;
    uint8_t format;
    int8_t f0;
    int8_t speed;
    bool speedKnown;               // a direction change alone says nothing of the speed
    MmDecodedDirection direction;  // forward, reverse or none known
    uint8_t functionsKnown;
    uint8_t functionState;
};

struct DumpDecoderStats {
    uint32_t commands;
    MmDecoded last;
};

// What the verdict weighs besides the aligner's counts, over the whole
// recording (the filters choose what is listed, not what the line is):
// the noise by kind, and in the characters shown of foreign signals the
// steps of a lone pulse: a character of one data bit followed by one of
// the next bit (0x01 0x02, 0x02 0x04, ...).  Wired the other way round,
// the pause is a long space, a short pulse frames as a character of one
// bit, and the framing error it leaves starts the next character a bit
// later, so the pulse walks up the data bits.  Per reason the events and
// their characters, for the signal quality's lines.
struct NoiseTally {
    uint64_t events[ALIGN_NOISE_KIND_COUNT];
    uint64_t chars[ALIGN_NOISE_KIND_COUNT];
    uint64_t reasonEvents[ALIGN_REASON_COUNT];
    uint64_t reasonChars[ALIGN_REASON_COUNT];
    uint64_t foreignShown;
    uint64_t pulseSteps;
};

struct DumpStats {
    uint64_t records;
    uint64_t commands;
    uint64_t kinds[MM_KIND_COUNT];
    uint64_t noise[ALIGN_NOISE_KIND_COUNT];
    uint64_t unclear;
    NoiseTally tally;  // every noise event, for the verdict
    uint32_t firstTime, lastTime;
    uint32_t longestGap, gapEnd;
    bool headerValid;
    uint32_t start;
    DumpLocoStats loco[MM_ADDRESS_COUNT];
    DumpDecoderStats accessory[MM_ADDRESS_COUNT];
    DumpDecoderStats function[MM_ADDRESS_COUNT];
};

void StartStats(DumpStats* stats);

// Inline: once per record.
inline void CountRecord(DumpStats* s, uint32_t time) {
    if (s->records > 0) {
        const uint32_t gap = time - s->lastTime;
        if (gap > s->longestGap) {
            s->longestGap = gap;
            s->gapEnd = time;
        }
    } else {
        s->firstTime = time;
    }
    s->records++;
    s->lastTime = time;
}

void CountCommand(DumpStats* stats, const MmDecoded& d);
void CountNoise(DumpStats* stats, const AlignNoise& noise);
void TallyNoise(NoiseTally* tally, const AlignNoise& noise);

// `plain` and `inverted`: the two readings of the same first characters.
bool WiringLooksInverted(const AlignCounts& plain, const AlignCounts& inverted);

const char* SignalVerdict(const AlignCounts& counts, const NoiseTally& noise, const char* wiring);

// `counts`: the aligner's of the whole trace; `wiring`: the verdict when
// the other reading decodes far better ("wiring looks inverted: ..."), or
// nullptr; `layout`: what the turnouts were last told.
void PrintStats(DumpOutput* out, const DumpStats& stats, const AlignCounts& counts,
                const char* wiring, const LayoutState& layout);
void PrintTurnouts(DumpOutput* out, const LayoutState& layout);
void PrintStatsJson(DumpOutput* out, const DumpStats& stats, const AlignCounts& counts,
                    const char* wiring, const LayoutState& layout);
