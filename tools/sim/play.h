// The generator's play loop: takes double packets from the central unit,
// damages them as asked, writes each copy at its deadline and logs it.
//
// Deadlines are absolute (clock_nanosleep on CLOCK_MONOTONIC with
// TIMER_ABSTIME), start + line time / rate, so late wake-ups do not add up
// to drift.  The log has one line per packet copy that was written:
//   TIME COPY KIND COUNT HEX... # COMMAND
// TIME the milliseconds since the start of play (monotonic clock, three
// decimals) taken just before the write; COPY 1 or 2; KIND loco, accessory
// or idle; COUNT the characters written, then each in two hex digits; after
// '#' the command in scenario words.  Lines starting with '#' are comments
// (a header first, a summary last).  The log shows what was written, after
// --drop and --glitch, so it can be compared with what a reader received.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "tools/sim/central.h"
#include "tools/sim/output.h"

struct SimOptions {
    double rate;           // line time per clock time; 0 for no pauses at all
    long long durationUs;  // line time to play; < 0 without limit
    long long count;       // double packets to play; < 0 without limit
    double dropRate;       // chance that a character is lost
    double glitchRate;     // chance that a character has one bit flipped
    uint64_t seed;
    FILE* log;  // or nullptr
};

// Plays until the scenario stops, the duration or count is reached or
// `*stop` is set.  0, or 1 after a write error whose message is printed.
int SimPlay(const SimOptions& options, SimCentral* central, SimOutput* output,
            const volatile sig_atomic_t* stop);
