// The track signal as level segments: what the rails carry between the
// central unit and the interface in front of a UART.
//
// The wave is written in time order.  It has a current level; LineSet
// moves it to another level at a nominal time, which the jitter (uniform
// within +-jitterNs, seeded) turns into the edge's real time, and LineHold extends the current
// level to an exact time (no edge, for pauses that end in no edge yet).  Segments are durations in
// ns with integer arithmetic; the wave keeps the line time where its first segment starts, so a
// consumer (the UART model) can take the segments written so far, and LineWaveRestart then empties
// the list and carries on at the same time and level, which keeps the memory fixed however long the
// play runs.
//
// Spikes (10 to 30 us of the opposite level, at random times with a mean
// rate per second) are laid over whatever is written, idle line included.
//
// What the interface in front of the UART does to the edges, as options
// set after LineWaveInit (all off there): an optocoupler delays its two
// edges differently, so every edge into the UART's mark level comes
// `asymmetryNs` later (earlier where negative) and every space interval is
// that much longer, every mark that much shorter (a pulse shorter than
// that vanishes; spikes alike); `edgeJitter` jitters each edge of an MM bit
// on its own instead of the pulse as a whole, so that widths vary too.
//
// Signals, each from a nominal start time, returning its nominal end:
//   LineMmPacket   9 trits as 18 MM bits: a bit 0 is a pulse of 1/8, a bit 1
//                  of 7/8 of the bit time (208 us: 26/182, 104 us: 13/91),
//                  every bit begins with a rising edge, the pause is low;
//                  the jitter moves each pulse as a whole (the encoder's
//                  clock makes the width, the wander is in when a bit
//                  starts), or each edge on its own (edgeJitter); other
//                  signals jitter at every edge
//   LineUartChars  characters as a UART at 38400 bit/s 6N1 sends them on a
//                  track ("digital direct"): start bit high, a 0 bit high,
//                  a 1 bit and the stop bit low
//   LineDccPacket  an NMRA DCC packet: 16 preamble ones, each byte led by a 0
//                  bit, the XOR check byte, a closing 1; a 1 is 58 + 58 us,
//                  a 0 is 100 + 100 us, first half high
//   LineMfxBurst   an mfx-like burst: 100 us cells, a level change at every
//                  cell boundary and one more in the middle of a 1
// and the primitives:
//   LineWaveInit     an idle (low) line at time 0 with the given jitter and spikes
//   LineWaveRestart  empty the segment list, keep time, level and the random streams
//   LineSet          go to a level at a nominal time (jittered edge)
//   LineSetAt        go to a level at an exact time
//   LineJitter       one draw of the jitter, for a signal that moves a pulse as a whole
//   LineHold         keep the current level up to an exact time
#pragma once

#include <cstdint>

#include "tools/mm/mm_encode.h"
#include "tools/sim/sim_random.h"

constexpr int LINE_MAX_SEGMENTS = 4096;
// A caller feeds the wave to its consumer and restarts it before fewer than
// this many segments are left: the most that one packet of any kind writes.
constexpr int LINE_SEGMENTS_PER_SIGNAL = 512;

constexpr int64_t LINE_NS_PER_US = 1000;
constexpr int64_t LINE_MM_LOCO_BIT_NS = 208000;
constexpr int64_t LINE_MM_ACCESSORY_BIT_NS = 104000;
constexpr int64_t LINE_SPIKE_MIN_NS = 10000;
constexpr int64_t LINE_SPIKE_MAX_NS = 30000;
constexpr int LINE_DCC_PREAMBLE = 16;
constexpr int64_t LINE_DCC_ONE_HALF_NS = 58000;
constexpr int64_t LINE_DCC_ZERO_HALF_NS = 100000;
constexpr int64_t LINE_MFX_CELL_NS = 100000;

struct LineSegment {
    int64_t ns;  // duration
    bool high;
};

struct LineWave {
    LineSegment seg[LINE_MAX_SEGMENTS];
    int count;
    int64_t startNs;  // line time at which seg[0] begins
    int64_t endNs;    // line time at which the last segment ends
    bool level;       // the current level, from endNs on
    int64_t jitterNs;
    double spikesPerNs;
    int64_t nextSpikeNs;
    long long spikeTotal;  // spikes laid so far, for telling which span one touched
    int64_t asymmetryNs;   // every edge into markHigh this much later
    bool markHigh;         // the UART's idle level: low with the usual wiring
    bool edgeJitter;       // MM bits: each edge jittered on its own
    SimRandom jitterRandom;
    SimRandom spikeRandom;
};

void LineWaveInit(LineWave* wave, int64_t jitterNs, double spikesPerSecond, uint64_t seed);

void LineWaveRestart(LineWave* wave);

// The current level holds until `nominalNs` (plus the edge's jitter), then
// the line is `high`.  Nothing happens where the level is already `high`.
void LineSet(LineWave* wave, bool high, int64_t nominalNs);

// The same at exactly `ns` (no jitter), for a signal that draws its own.
void LineSetAt(LineWave* wave, bool high, int64_t ns);

// A uniform offset within +-jitterNs (0 without jitter).
int64_t LineJitter(LineWave* wave);

// The current level holds until exactly `ns`.
void LineHold(LineWave* wave, int64_t ns);

int64_t LineMmPacket(LineWave* wave, const MmTrit trits[MM_PACKET_TRITS], int64_t startNs,
                     int64_t bitNs);

int64_t LineUartChars(LineWave* wave, const uint8_t* chars, int count, int64_t startNs);

// `bytes` without the check byte, which is added.
int64_t LineDccPacket(LineWave* wave, const uint8_t* bytes, int count, int64_t startNs);

// `bits` one a byte (0 or 1).
int64_t LineMfxBurst(LineWave* wave, const uint8_t* bits, int count, int64_t startNs);
