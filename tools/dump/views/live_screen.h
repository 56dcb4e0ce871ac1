// The text of the live view, apart from the terminal: what each row of the
// screen says at a given moment, so that it can be tested without one.
//
// The screen, top to bottom:
//   a title (file, the recording's start, the trace's time, "q quits");
//   the signal line: records per second, the verdict, noise in the last 10 s;
//   one row per locomotive seen, by address: address, format, speed step,
//   direction, F0..F4, commands per second, seconds since last seen;
//   one row per accessory output switched, by decoder and output: number,
//   decoder/output, red or green, on or off, when (seconds of the trace);
//   a row that was unseen in noise ends in its last blind span (column
//   UNSEEN: "6.0-8.5", seconds of the trace).
// A row whose state changed within the last second is marked for
// highlighting.  Rows that do not fit end in a "... N more" row.
//
//   LiveSignalVerdict  "no signal" now, else the decoder's verdict, else
//                      "clean" or "disturbed" by the last 10 s
//   BuildLiveScreen    the rows for a screen of `rows` x `cols`
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/layout_state.h"

constexpr int LIVE_MAX_ROWS = 512;
constexpr int LIVE_MAX_COLS = 256;

struct LiveSignal {
    unsigned recordsPerSecond;
    unsigned noiseLast10s;  // disturbances in the last 10 s of the trace
    bool signal;            // a record arrived within the last 2 s
    const char* verdict;    // the decoder's verdict on the whole signal, nullptr none yet
};

struct LiveRow {
    char text[LIVE_MAX_COLS + 1];
    bool highlight;
};

const char* LiveSignalVerdict(const LiveSignal& signal);

// Fills rows[0..n) and returns n (at most `rows`, each at most `cols`
// characters).  `nowMs`: the trace's time now; `title`: the first row's text.
int BuildLiveScreen(const LayoutState& layout, const LiveSignal& signal, uint32_t nowMs,
                    const char* title, int rows, int cols, LiveRow* out);
