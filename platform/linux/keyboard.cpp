// PLACEHOLDER until the keyboard services land.
#include "platform/osservices.h"

USHORT KbdGetStatus(KBDINFO*, HKBD) { return 1; }
USHORT KbdSetStatus(KBDINFO*, HKBD) { return 1; }
USHORT KbdCharIn(KBDKEYINFO*, USHORT, HKBD) { return 1; }
APIRET DosBeep(ULONG, ULONG) { return 0; }
