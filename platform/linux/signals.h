// Every signal disposition of the process is set in signals.cpp, under one
// lock: the run sequence changes some while the keyboard thread may be
// guarding others, and neither may undo the other.  The public ones
// (SetStopRequestHandler, IgnoreInterruptSignals) are declared in
// platform/osservices.h; these serve the layer itself.
#pragma once

// Takes over every signal still at its default whose default ends the
// process: its handler calls `restore` (which must be async-signal-safe),
// then lets the default act on the signal.
void GuardEndingSignals(void (*restore)());

// SIGCONT (the process continues after a job-control stop) calls `resume`,
// which must be async-signal-safe.  Calls it interrupts are restarted.
void OnContinue(void (*resume)());
