// PLACEHOLDER until the clock lands.
#include "clock/hrtimer.h"

HFILE TimerHandle = 0;
const TIMERCOUNTER* TimerCounter = nullptr;
ULONG TimerStart = 0;

HFILE OpenTimer(const TIMERCOUNTER**) { return 0; }
ULONG ElapsedMs() { return 0; }
