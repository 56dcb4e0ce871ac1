// The millisecond clock: a free-running 32-bit counter kept by the timer
// device "TIMER0$", read in place without a system call.
//
// OpenTimer opens the device, asks for the counter's address and a
// resolution of one count per millisecond.  ElapsedMs counts from its own
// first call, modulo 2^32, so a reading stays right across the counter's
// wrap for any interval under about 49.7 days.
#pragma once

#include "platform/osservices.h"

extern HFILE TimerHandle;                 // the open timer device, or 0
extern const TIMERCOUNTER* TimerCounter;  // the counter, once OpenTimer succeeded
extern ULONG TimerStart;                  // counter at the first ElapsedMs; 0: not taken yet

// Opens the timer device and stores the counter's location in *counter;
// returns the device handle, or 0 after printing the failing step on stderr.
HFILE OpenTimer(const TIMERCOUNTER** counter);

// Milliseconds since the first call (which returns 0 or 1).
ULONG ElapsedMs();
