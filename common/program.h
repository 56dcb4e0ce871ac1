// Who the program is, and the one datum its threads and its signal handler
// share.
//
// StopFlag is '-' at start and '+' once the user (Esc, from the keyboard
// thread) or the system (SIGTERM, SIGHUP, from the signal handler) has asked
// the recording to end; the capture loop reads it after every pass.  Every
// layer above the platform may read the identity and the flag.
#pragma once

#include <atomic>

#include "platform/osservices.h"

extern const char ProgramName[];     // "Pelitrax"
extern const char ProgramVersion[];  // "04", printed as 0.4
extern const char ProgramTitle[];
extern const char MakerNotice[];

// Two writers (the keyboard thread and the stop-signal handler) that only
// ever store '+', one reader; a single lock-free byte, so the reader always
// sees the store and a signal handler may make it.
extern std::atomic<char> StopFlag;
static_assert(std::atomic<char>::is_always_lock_free);

// Sets StopFlag and wakes the capture loop from its wait for the line.
// Safe in a signal handler.
void RequestStop();
