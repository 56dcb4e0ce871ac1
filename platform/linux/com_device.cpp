// PLACEHOLDER until the COM device lands: every port is absent.
#include "platform/linux/handles.h"

APIRET OpenComDevice(int, ULONG, ULONG, HFILE*, ULONG*) { return ERROR_FILE_NOT_FOUND; }
