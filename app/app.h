// The keyboard watcher and the run sequence: the top of the recorder.
//
// main() only hands its arguments to RunPelitrax, which reads the command
// line (options.h), announces the program, starts the keyboard thread,
// opens the clock and runs one recording.  The keyboard thread and the capture loop share one
// datum, StopFlag (common/program.h).
#pragma once

#include "app/options.h"
#include "common/program.h"
#include "platform/osservices.h"

// Body of the keyboard thread: ASCII input mode, prompt, then Esc sets
// StopFlag and any other key sounds two tones, on a thread of their own
// (BeginThread), unless a pair is still sounding.  The argument is unused.
void KeyboardWatcher(void* unused);

// The whole run; returns the exit code: 0, 1 without keyboard thread, for a
// trace file kept by -n or when the port, the input buffer or the trace
// file could not be set up, 2 for a usage error, 5 without timer.
int RunPelitrax(int argc, char** argv);
