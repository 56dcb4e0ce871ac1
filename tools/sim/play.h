// The generator's play loop: takes double packets with their characters
// from the line pipeline (line_render.h), writes each group of characters
// at its deadline and logs each copy.
//
// Deadlines are absolute (clock_nanosleep on CLOCK_MONOTONIC with
// TIMER_ABSTIME), start + line time / rate, so late wake-ups do not add up
// to drift.  A pty whose reader has gone is skipped at a real-time rate
// (the line plays on); at --rate max the play waits for the next reader.
// The log has one line per packet copy that was written:
//   TIME COPY KIND COUNT HEX... [!FAULTS] # COMMAND
// TIME the milliseconds since the start of play (monotonic clock, three
// decimals) taken just before the write; COPY 1 or 2; KIND loco, accessory
// or idle; COUNT the characters written, then each in two hex digits; after
// '#' the command in scenario words.  Lines starting with '#' are comments
// (a header first, a summary last).  The log shows what was written, after
// --drop and --glitch, so it can be compared with what a reader received.
// In line mode the characters are those delivered in the copy's span, and
// a copy that a fault touched has "!" and the faults' names after them
// (SimFaultNames: spike, foreign, drop, glitch, insert, framing, count,
// chars); an untouched copy's line has the form above.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "tools/sim/central.h"
#include "tools/sim/line_render.h"
#include "tools/sim/output.h"

// The rates --rate takes.  A deadline is line time / rate in nanoseconds of
// a 64-bit count: at the lowest rate it overflows only after 292 years of
// play, below it soon (at 1e-300 the first packet's deadline does).
constexpr double SIM_RATE_LOWEST = 1e-6;
constexpr double SIM_RATE_HIGHEST = 1e6;

struct SimOptions {
    double rate;           // line time per clock time; 0 for no pauses at all
    long long durationUs;  // line time to play; < 0 without limit
    long long count;       // double packets to play; < 0 without limit
    SimLineOptions line;   // the signal: modes and faults
    FILE* log;             // or nullptr
};

// Plays until the scenario stops, the duration or count is reached or
// `*stop` is set.  0, or 1 after a write error whose message is printed.
int SimPlay(const SimOptions& options, SimCentral* central, SimOutput* output,
            const volatile sig_atomic_t* stop);
