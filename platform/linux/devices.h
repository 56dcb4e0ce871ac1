// The device kinds' openers, which DosOpen (dispatch.cpp) picks by name.
// Each opens its object, takes a slot of the handle table for it and puts
// its own state into the slot.
#pragma once

#include "platform/osservices.h"

// Any name that is not a device: a file of the file system.
APIRET OpenFileObject(const char* name, ULONG openFlags, ULONG openMode, HFILE* handle,
                      ULONG* action);
// "COM1".."COM8": the terminal device that com_device.h maps the name to.
APIRET OpenComDevice(int portIndex, ULONG openFlags, ULONG openMode, HFILE* handle, ULONG* action);
// The terminal device at `path` as a COM device: COM<portIndex+1>'s, or
// with portIndex -1 one named "\DEV\" and its path.
APIRET OpenComDeviceAt(const char* path, int portIndex, ULONG openFlags, ULONG openMode,
                       HFILE* handle, ULONG* action);
// "TIMER0$": the millisecond counter.
APIRET OpenTimerDevice(ULONG openFlags, ULONG openMode, HFILE* handle, ULONG* action);
