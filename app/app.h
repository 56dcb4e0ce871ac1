// The keyboard watcher and the run sequence: the top of the recorder.
//
// main() only hands its arguments to RunPelitrax, which announces the
// program, picks the port, starts the keyboard thread, opens the clock and
// runs one recording.  The keyboard thread and the capture loop share one
// datum, StopFlag (common/program.h).
#pragma once

#include "common/program.h"
#include "platform/osservices.h"

// Body of the keyboard thread: ASCII input mode, prompt, then Esc sets
// StopFlag and any other key sounds two tones.  The argument is unused.
void KeyboardWatcher(void* unused);

// The port number argument as the run sequence reads it: leading white
// space, one sign, digits; 1..8 gives the index 0..7, anything else 0.
int PortIndexFromArgument(const char* argument);

// The whole run; returns the exit code (0, or 1 without keyboard thread,
// 5 without timer).
int RunPelitrax(int argc, char** argv);
