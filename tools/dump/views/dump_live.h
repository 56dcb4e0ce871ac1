// `--live`: a full-screen view of a recording in progress that updates in
// place, like top, drawn with ncurses.
//
// How it works:
// - The report reads and decodes the trace as it does for a listing, and
//   hands every record, command and disturbance to LiveListener instead of
//   printing a line; the view keeps the figures of its signal row.
// - Where the report would pause before looking at the file again, the
//   view waits for a key instead (up to LIVE_WAIT_MS): q quits, the arrows,
//   PgUp/PgDn (and space), Home scroll the list, s sorts by address or by
//   last seen, Tab (or a) shows all, the locomotives or the accessories, a
//   resize redraws at once; otherwise the screen is drawn again at most
//   every LIVE_REDRAW_MS.  The view's clock is the last record's stamp plus
//   the time since it was read, so "last seen" keeps counting when the
//   signal stops.
// - A read that waits for a writer (a FIFO) would keep the keys waiting:
//   a one-shot timer (SIGALRM, no SA_RESTART) armed when the view hands
//   back to the report ends such a read within LIVE_WAIT_MS; the report
//   then comes back here.  A regular file's read is never interrupted.
// - A new recording (its header) starts the counters afresh.  Without
//   records for 2 s the view tells the recorder's lock on the file
//   (live_source.h): held, "signal gone"; let go, "recorder stopped"; never
//   seen, "file not growing".
// - The terminal is put back however the run ends: at the end of the run
//   (StopLiveView), at exit, and on a signal that ends the program (the
//   handler writes the terminal's own reset strings and the saved settings
//   back, then lets the signal take its course).
// - Messages the report has for stderr while the view owns the screen are
//   kept and printed after it has been put back.
//
//   StartLiveView   take the terminal (stdout and stdin); nullptr when it cannot show the view
//   LiveListener    the report's listener that feeds the view
//   StopLiveView    put the terminal back and print the kept messages
#pragma once

#include <csignal>
#include <cstdio>

#include "tools/dump/dump_report.h"

constexpr unsigned LIVE_WAIT_MS = 100;    // longest wait for a key: q answers at once
constexpr unsigned LIVE_REDRAW_MS = 250;  // the screen at four frames a second

extern const DumpListener LiveListener;

// `name`: the file, for the title; `stop`: set by the stop signals, ends the
// wait.  Returns the FILE the report should give its messages to (nullptr:
// the terminal cannot show the view, nothing was changed).
FILE* StartLiveView(const char* name, const volatile sig_atomic_t* stop);
void StopLiveView();
