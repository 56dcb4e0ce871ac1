// PLACEHOLDER until the timer device lands.
#include "platform/linux/handles.h"

APIRET OpenTimerDevice(ULONG, ULONG, HFILE*, ULONG*) { return ERROR_FILE_NOT_FOUND; }
void* DosSelToFlat(ULONG) { return nullptr; }
ULONG ReadTimerCounter(const TIMERCOUNTER*) { return 0; }
