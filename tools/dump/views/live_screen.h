// The text of the live view, apart from the terminal: what each row of the
// screen says at a given moment, so that it can be tested without one.
//
// The screen, top to bottom:
//   a title (file, the recording's start, the trace's time, "q quits");
//   the signal line: records per second, the verdict, noise in the last 10 s;
//   while the decoder holds characters it has not decided on, a "deciding"
//   line with their count and where they begin, never a command, and when
//   it holds them longer than LIVE_DECIDING_LONG_MS, that the stream
//   repeats itself (one locomotive alone) and a different packet settles it;
//   then a list that scrolls (LiveKey), of one page or all (LivePage):
//   one row per locomotive seen, by address: address, format, speed step,
//   direction, F0..F4, commands per second, seconds since last seen;
//   one row per accessory output switched, by decoder and output: number,
//   decoder/output, red or green, on or off, when (seconds of the trace);
//   a row that was unseen in noise ends in its last blind span (column
//   UNSEEN: "6.0-8.5", seconds of the trace).
// A row whose state changed within the last second is marked for
// highlighting.  Sorted by address or by most recently seen.  A list that
// does not fit ends in a row that says how much is below and above and
// names the keys.
//
//   LiveSignalVerdict  "no signal" now, else the decoder's verdict, else
//                      "clean" or "disturbed" by the last 10 s
//   LiveKey            a key's action on the scroll, the sort and the page
//   BuildLiveScreen    the rows for a screen of `rows` x `cols`
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/layout_state.h"

constexpr int LIVE_MAX_ROWS = 512;
constexpr int LIVE_MAX_COLS = 256;
constexpr uint32_t LIVE_DECIDING_LONG_MS = 1000;  // held longer: a stream that repeats itself

// Why no record came for a while.
enum LiveSource : uint8_t {
    LIVE_SOURCE_UNKNOWN,    // nothing read yet
    LIVE_SIGNAL_GONE,       // the recorder holds the file: it runs, the line is silent
    LIVE_RECORDER_STOPPED,  // it held the file and has let go
    LIVE_NOT_GROWING,       // no writer ever held it (a copy over the network)
};

struct LiveSignal {
    unsigned recordsPerSecond;
    unsigned noiseLast10s;   // disturbances in the last 10 s of the trace
    bool signal;             // a record arrived within the last 2 s
    const char* verdict;     // the decoder's verdict on the whole signal, nullptr none yet
    LiveSource source;       // without a signal: why
    unsigned decidingChars;  // held by the decoder, not decided on yet
    uint32_t decidingFromMs;
    bool repeating;  // noise of one packet repeated in the last 10 s, no command since
};

enum LiveSort : uint8_t { LIVE_SORT_ADDRESS, LIVE_SORT_RECENT };
enum LivePage : uint8_t { LIVE_PAGE_ALL, LIVE_PAGE_LOCOS, LIVE_PAGE_ACCESSORIES, LIVE_PAGE_COUNT };
enum LiveKeyAction : uint8_t {
    LIVE_KEY_UP,
    LIVE_KEY_DOWN,
    LIVE_KEY_PAGE_UP,
    LIVE_KEY_PAGE_DOWN,
    LIVE_KEY_HOME,
    LIVE_KEY_SORT,  // address <-> most recently seen
    LIVE_KEY_PAGE,  // all -> locomotives -> accessories
};

// What the keys chose; BuildLiveScreen keeps `scroll` within the list.
struct LiveControls {
    int scroll;  // list rows above the window
    LiveSort sort;
    LivePage page;
};

struct LiveRow {
    char text[LIVE_MAX_COLS + 1];
    bool highlight;
};

const char* LiveSignalVerdict(const LiveSignal& signal);

// `pageRows`: the rows a page moves (the screen's height).
void LiveKey(LiveControls* controls, LiveKeyAction action, int pageRows);

// Fills rows[0..n) and returns n (at most `rows`, each at most `cols`
// characters).  `nowMs`: the trace's time now; `title`: the first row's text.
int BuildLiveScreen(const LayoutState& layout, const LiveSignal& signal, uint32_t nowMs,
                    const char* title, int rows, int cols, LiveControls* controls, LiveRow* out);
