// The program's identity, its stop flag, the keyboard watcher and the run
// sequence.
//
// main() only hands its arguments to RunPelitrax, which announces the
// program, picks the port, starts the keyboard thread, opens the clock and
// runs one recording.  The keyboard thread and the capture loop share one
// datum, StopFlag: '-' at start, '+' once the user (Esc) or the system
// (SIGTERM, SIGHUP) has asked the recording to end.
#pragma once

#include <atomic>

#include "platform/osservices.h"

extern const char ProgramName[];     // "Pelitrax"
extern const char ProgramVersion[];  // "04", printed as 0.4
extern const char ProgramTitle[];
extern const char MakerNotice[];

// One writer, one reader, a single byte: a lock-free atomic, so the reader
// always sees the store and a signal handler may make it.
extern std::atomic<char> StopFlag;
static_assert(std::atomic<char>::is_always_lock_free);

// Body of the keyboard thread: ASCII input mode, prompt, then Esc sets
// StopFlag and any other key sounds two tones.  The argument is unused.
void KeyboardWatcher(void* unused);

// The port number argument as the run sequence reads it: leading white
// space, one sign, digits; 1..8 gives the index 0..7, anything else 0.
int PortIndexFromArgument(const char* argument);

// The whole run; returns the exit code (0, or 1 without keyboard thread,
// 5 without timer).
int RunPelitrax(int argc, char** argv);
