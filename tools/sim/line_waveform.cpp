// The track signal as level segments; see line_waveform.h.
#include "tools/sim/line_waveform.h"

#include <cmath>

namespace {

// One bit at 38400 bit/s is 26041.67 ns: edges are computed from the
// character's start so that the fraction does not add up.
int64_t UartBitEdge(int64_t startNs, int bit) {
    return startNs + bit * 1000000000LL / 38400;
}

// Appends a segment of `high` up to `endNs`, joined to the last where the
// level is the same.  A full list keeps its last segment longer instead:
// the caller restarts the wave long before that (LINE_SEGMENTS_PER_SIGNAL).
void Push(LineWave* wave, bool high, int64_t endNs) {
    if (endNs <= wave->endNs) return;
    const int64_t ns = endNs - wave->endNs;
    wave->endNs = endNs;
    if (wave->count > 0 &&
        (wave->seg[wave->count - 1].high == high || wave->count == LINE_MAX_SEGMENTS)) {
        wave->seg[wave->count - 1].ns += ns;
        return;
    }
    wave->seg[wave->count++] = {ns, high};
}

void ScheduleSpike(LineWave* wave, int64_t afterNs) {
    // Exponential gaps: spikes at random, independent times.
    const double u = 1.0 - SimRandomUnit(&wave->spikeRandom);  // (0, 1]
    wave->nextSpikeNs = afterNs + static_cast<int64_t>(-std::log(u) / wave->spikesPerNs);
}

// The current level up to `endNs`, with the spikes that fall into it.
void Extend(LineWave* wave, int64_t endNs) {
    while (wave->spikesPerNs > 0 && wave->nextSpikeNs < endNs) {
        const int64_t at = wave->nextSpikeNs > wave->endNs ? wave->nextSpikeNs : wave->endNs;
        const int64_t length =
            LINE_SPIKE_MIN_NS + static_cast<int64_t>(SimRandomBelow(
                                    &wave->spikeRandom, LINE_SPIKE_MAX_NS - LINE_SPIKE_MIN_NS + 1));
        // Through the interface a spike into space lasts longer, one into
        // mark shorter, as every pulse does.
        const int64_t seen =
            length + (wave->level == wave->markHigh ? wave->asymmetryNs : -wave->asymmetryNs);
        const int64_t spikeEnd = at + seen < endNs ? at + seen : endNs;
        Push(wave, wave->level, at);
        Push(wave, !wave->level, spikeEnd);
        wave->spikeTotal++;
        ScheduleSpike(wave, at + length);
    }
    Push(wave, wave->level, endNs);
}

}  // namespace

void LineWaveInit(LineWave* wave, int64_t jitterNs, double spikesPerSecond, uint64_t seed) {
    wave->count = 0;
    wave->startNs = 0;
    wave->endNs = 0;
    wave->level = false;  // the pause level
    wave->jitterNs = jitterNs;
    wave->spikesPerNs = spikesPerSecond / 1e9;
    wave->spikeTotal = 0;
    wave->asymmetryNs = 0;
    wave->markHigh = false;
    wave->edgeJitter = false;
    wave->jitterRandom = {seed ^ 0x6A09E667F3BCC908ULL};
    wave->spikeRandom = {seed ^ 0xBB67AE8584CAA73BULL};
    wave->nextSpikeNs = 0;
    if (wave->spikesPerNs > 0) ScheduleSpike(wave, 0);
}

void LineWaveRestart(LineWave* wave) {
    wave->count = 0;
    wave->startNs = wave->endNs;
}

int64_t LineJitter(LineWave* wave) {
    if (wave->jitterNs <= 0) return 0;
    const uint64_t span = 2 * static_cast<uint64_t>(wave->jitterNs) + 1;
    return static_cast<int64_t>(SimRandomBelow(&wave->jitterRandom, span)) - wave->jitterNs;
}

void LineSetAt(LineWave* wave, bool high, int64_t ns) {
    if (wave->level == high) return;
    if (high == wave->markHigh) ns += wave->asymmetryNs;
    // A segment has a length: jitter never puts an edge before the one before it.
    Extend(wave, ns > wave->endNs ? ns : wave->endNs + 1);
    wave->level = high;
}

void LineSet(LineWave* wave, bool high, int64_t nominalNs) {
    if (wave->level != high) LineSetAt(wave, high, nominalNs + LineJitter(wave));
}

void LineHold(LineWave* wave, int64_t ns) {
    Extend(wave, ns);
}

int64_t LineMmPacket(LineWave* wave, const MmTrit trits[MM_PACKET_TRITS], int64_t startNs,
                     int64_t bitNs) {
    for (int i = 0; i < 2 * MM_PACKET_TRITS; i++) {
        const int64_t bitStart = startNs + i * bitNs;
        const bool one = MmTritBit(trits[i / 2], i % 2) != 0;
        const int64_t width = one ? bitNs * 7 / 8 : bitNs / 8;
        if (wave->edgeJitter) {
            // Each edge wanders on its own, and the width with them.
            LineSet(wave, true, bitStart);
            LineSet(wave, false, bitStart + width);
            continue;
        }
        // The pulse moves as a whole: its width comes from the encoder's
        // own clock, the wander from when the bit is started.
        const int64_t shift = LineJitter(wave);
        LineSetAt(wave, true, bitStart + shift);
        LineSetAt(wave, false, bitStart + shift + width);
    }
    return startNs + 2 * MM_PACKET_TRITS * bitNs;
}

int64_t LineUartChars(LineWave* wave, const uint8_t* chars, int count, int64_t startNs) {
    // 6N1: a start bit, six data bits least significant first, a stop bit.
    for (int i = 0; i < count; i++) {
        const int64_t charStart = UartBitEdge(startNs, 8 * i);
        LineSet(wave, true, charStart);
        for (int bit = 0; bit < 6; bit++)
            LineSet(wave, ((chars[i] >> bit) & 1) == 0, UartBitEdge(charStart, 1 + bit));
        LineSet(wave, false, UartBitEdge(charStart, 7));
    }
    return UartBitEdge(startNs, 8 * count);
}

int64_t LineDccPacket(LineWave* wave, const uint8_t* bytes, int count, int64_t startNs) {
    int64_t t = startNs;
    auto bit = [&](int one) {
        const int64_t half = one ? LINE_DCC_ONE_HALF_NS : LINE_DCC_ZERO_HALF_NS;
        LineSet(wave, true, t);
        LineSet(wave, false, t + half);
        t += 2 * half;
    };
    for (int i = 0; i < LINE_DCC_PREAMBLE; i++) bit(1);
    uint8_t check = 0;
    for (int i = 0; i <= count; i++) {
        const uint8_t byte = i < count ? bytes[i] : check;
        check ^= byte;
        bit(0);  // byte start bit
        for (int b = 7; b >= 0; b--) bit((byte >> b) & 1);
    }
    bit(1);  // packet end bit
    return t;
}

int64_t LineMfxBurst(LineWave* wave, const uint8_t* bits, int count, int64_t startNs) {
    int64_t t = startNs;
    for (int i = 0; i < count; i++, t += LINE_MFX_CELL_NS) {
        LineSet(wave, !wave->level, t);
        if (bits[i]) LineSet(wave, !wave->level, t + LINE_MFX_CELL_NS / 2);
    }
    LineSet(wave, false, t);  // back to the MM pause level
    return t;
}
