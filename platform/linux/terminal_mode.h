// The terminal's key mode, and the user's settings put back.
//
// Key mode, on a terminal, means keys one at a time as they are typed: no
// line editing, no echo, and no signals from the keyboard, so Ctrl-C,
// Ctrl-\ and Ctrl-Z arrive as keys; flow control is off too, so that Ctrl-S
// cannot freeze the program's output.  A terminal left in that mode after
// the program is a broken shell, so the user's settings are saved the first
// time the mode is set and put back at every end of the process this layer
// can reach: exit() and the return from main (an atexit handler registered
// before main runs), and the signals whose default would end the process
// without it (signals.cpp guards them with RestoreUserSettings).  Once they
// are back, the mode is never set again.  Standard input that is not a
// terminal (a pipe, a file) has no settings.  A terminal that belongs to
// another job (the program was started or continued in the background) is
// left alone, and not read: a keyboard thread waits without a time limit
// until the shell's `fg` makes the process the terminal's foreground job
// and sends SIGCONT, then takes key mode.  A job-control stop hands the
// terminal to the shell, which puts its own settings back; when the process
// continues (SIGCONT) as the terminal's foreground job, it takes key mode
// again at once, and continued in the background (`bg`) it leaves the
// shell's settings in place, also when it ends.
#pragma once

#include "platform/osservices.h"

// Saves the user's settings the first time, then sets key mode; NO_ERROR
// also where there is nothing to set (no terminal, a background job).
USHORT SetKeyMode();

// Whether the terminal echoes typed keys now (false once key mode is set).
bool TerminalEchoes();

// Whether standard input is a terminal whose foreground job is another
// process group's: the process runs in the background.
bool TerminalIsAnotherJobs();

// Blocks while the terminal is another job's (woken by SIGCONT, without
// other wake-ups), then, if key mode was asked for, sets it.  Whether keys
// may be read now: false once the process is ending or the mode failed.
bool WaitForTerminal();

// Puts the user's settings back if key mode is set.  Async-signal-safe: the
// fatal-signal guard calls it from its handler.
void RestoreUserSettings();

// On SIGCONT: sets key mode again after a job-control stop, if it was set
// and the process is now the terminal's foreground job; continued in the
// background, it counts the mode as gone.  Wakes WaitForTerminal.
// Async-signal-safe: the SIGCONT handler calls it.
void TakeKeyModeAgain();
