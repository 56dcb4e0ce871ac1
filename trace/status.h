// The status line of a recording in progress, on standard error.
//
// Once a second the capture loop hands it the counts; it redraws one line
// in place (a carriage return, the text, blanks over what the last one left):
//   0:01:23  16000 packets  288000 bytes  0 receive errors  266 packets/s
// and, when nothing has arrived for a second or more,
//   0:05:00  16000 packets  288000 bytes  0 receive errors  no signal for 12 s
// It is drawn only where standard error is a terminal and the user has not
// asked for quiet, so a redirected standard error holds what it always
// held.  It is wiped before any other message and before the summary, so
// that no line of output lands on it.  Drawings and wipes never wait for
// the terminal (WriteStandardErrorNoWait): one that has stopped reading
// loses them, not the capture loop its time.
#pragma once

#include "platform/osservices.h"
#include "trace/capture.h"

constexpr ULONG STATUS_INTERVAL_MS = 1000;
constexpr ULONG STATUS_TEXT_SIZE = 128;

// Starts the line for a recording whose clock reads `nowMs`; it stays off
// unless `wanted` and standard error is a terminal.
void StartStatusLine(bool wanted, ULONG nowMs);
// Whether the line is being kept.
bool StatusLineOn();
// How long the loop may wait for the line before the next redraw is due:
// INDEFINITE_WAIT while the line is off.
ULONG StatusWaitLimit(ULONG nowMs);
// Characters arrived at `nowMs`: the signal is there.
void NoteSignal(ULONG nowMs);
// Redraws the line when a second has passed since the last drawing.
void UpdateStatusLine(const CaptureCounts& counts, ULONG nowMs);
// Wipes the line off the terminal (until the next redraw); nothing where it
// is not drawn.
void WipeStatusLine();

// Wipes the line and keeps it off from now on.
void EndStatusLine();

// The text of the line: `elapsedMs` since the start, the counts, the packets
// of the last `intervalMs`, and `silentMs` since the last character.
void FormatStatusLine(char* text, ULONG size, ULONG elapsedMs, const CaptureCounts& counts,
                      ULONG intervalPackets, ULONG intervalMs, ULONG silentMs);
