// The receiving UART at 38400 bit/s, 6N1, as a 16550 does it, fed with the
// track waveform (line_waveform.h) and delivering characters as a recorder
// with raw input reads them: every character as received, a framing error
// included, a break as 0x00.
//
// Which level is mark: with the usual wiring the track's pause level (low)
// is the UART's idle level (mark, logic 1) and a high track is space (the
// start bit, logic 0), so every bit's rising edge starts a character; a
// locomotive bit 0 (26 us pulse) is then the start bit alone, 0x3F, a bit 1
// (182 us) the start bit and six 0 data bits, 0x00.  Inverted wiring swaps
// the two: the pause is a long space (a break) and each falling edge a start.
//
// Sampling: the receiver's clock runs at 16 x 38400 Hz (one tick 1.6276 us)
// from line time 0, free against the signal, so a character's edge falls
// anywhere within a tick.  The first tick that sees space starts a
// character; 7 ticks later the line must still be space (a UART takes a
// space longer than 7/16 of a bit as a start bit, a shorter one is a false
// start and it hunts on); data bit i is sampled at tick 24 + 16 i, the middle
// of the bit, about 39, 65, 91, 117, 143 and 169 us after the edge, and the
// stop bit at tick 120, about 195.3 us, where the character is delivered.
// A stop bit that reads space is a framing error: the character is
// delivered as read and that space taken for the next start bit, as a
// 16550 does, so the next character's data bits follow 16 ticks apart from
// there.  All space through the stop bit is a break: 0x00 is delivered and
// the receiver waits for mark before it hunts for a start bit again.
//
// Variants, set after UartInit (off there): the receiver's clock off by
// `clockPpm` parts per million (its ticks that much longer), and
// `majority`: each data and stop bit taken as the majority of three
// samples, at the ticks before, at and after the middle, as some UARTs do
// against noise.
//
// The model is fed the wave in pieces, in time order; it keeps its state
// between them and samples only what has been written.
//
//   UartInit  an idle receiver at tick 0, wired plain or inverted
//   UartFeed  the segments of a wave after those fed before: the characters
//             whose stop bit falls before the wave's end
//   UartTickNs  line time of a tick of an exact clock
//   UartTickAt  line time of a tick of this receiver's clock
#pragma once

#include <cstdint>

#include "tools/sim/line_waveform.h"

constexpr uint8_t UART_FRAMING = 1;  // the stop bit read space
constexpr uint8_t UART_BREAK = 2;    // all space through the stop bit (framing error too)

constexpr int UART_CONFIRM_TICK = 7;
constexpr int UART_FIRST_DATA_TICK = 24;
constexpr int UART_STOP_TICK = 120;

struct UartChar {
    int64_t ns;  // line time of the stop bit's sample
    uint8_t value;
    uint8_t flags;
};

enum UartPhase : uint8_t { UART_HUNT, UART_CONFIRM, UART_DATA, UART_STOP, UART_WAIT_MARK };

struct UartModel {
    bool inverted;
    UartPhase phase;
    int64_t tick;       // the next tick to sample
    int64_t startTick;  // tick at which the character's start bit was seen
    int bit;
    uint8_t value;
    long long lost;  // characters that found no room in UartFeed's array
    int clockPpm;    // the receiver's ticks this much longer than 1/614400 s
    bool majority;   // a data or stop bit is the majority of three samples
};

void UartInit(UartModel* uart, bool inverted);

// Appends to `out` (room for `capacity`) and returns the count appended.
int UartFeed(UartModel* uart, const LineWave* wave, UartChar* out, int capacity);

int64_t UartTickNs(int64_t tick);

int64_t UartTickAt(const UartModel* uart, int64_t tick);
