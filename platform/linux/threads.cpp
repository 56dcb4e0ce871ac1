// PLACEHOLDER until thread start and priorities land.
#include "platform/osservices.h"

int BeginThread(void (*)(void*), ULONG, void*) { return -1; }
APIRET DosSetPriority(ULONG, ULONG, LONG, ULONG) { return 0; }
