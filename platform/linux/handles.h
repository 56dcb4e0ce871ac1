// The handle table of the Linux platform layer, shared by its devices.
//
// A handle is 1 + the index of a slot in one fixed table; 0 is never a
// handle.  Each slot names the device operations of its kind (file, COM
// device, timer device), the file descriptor behind it, if any, and a
// pointer to that kind's own per-handle state.  DosRead, DosWrite,
// DosDevIOCtl and DosClose look the handle up and call the slot's
// operation; a kind without an operation answers with an error code.
#pragma once

#include "platform/osservices.h"

struct OpenObject;

struct DeviceOps {
    APIRET (*read)(OpenObject& object, void* buffer, ULONG count, ULONG* actual);
    APIRET (*write)(OpenObject& object, const void* buffer, ULONG count, ULONG* actual);
    APIRET(*ioctl)
    (OpenObject& object, ULONG category, ULONG function, void* parm, ULONG parmMax, ULONG* parmLen,
     void* data, ULONG dataMax, ULONG* dataLen);
    void (*close)(OpenObject& object);  // releases fd and state; the slot is freed after
};

struct OpenObject {
    const DeviceOps* ops;  // null: the slot is free
    int fd;                // -1 when the kind has none
    void* state;           // owned by the device kind
};

constexpr int MAX_HANDLES = 64;

// Takes a free slot for an opened object; 0 when the table is full (the
// caller then closes what it opened and returns ERROR_TOO_MANY_OPEN_FILES).
HFILE AllocateHandle(const DeviceOps* ops, int fd, void* state);
// The slot of an open handle, or null.
OpenObject* LookUpHandle(HFILE handle);

// errno to return code, for every device kind.
APIRET RcFromErrno(int error);

// One write(2), retried only when a signal interrupted it before anything
// was written.
APIRET WriteOnce(int fd, const void* buffer, ULONG count, ULONG* actual);

// The openers that DosOpen dispatches to by name.
APIRET OpenFileObject(const char* name, ULONG openFlags, ULONG openMode, HFILE* handle,
                      ULONG* action);
APIRET OpenComDevice(int portIndex, ULONG openFlags, ULONG openMode, HFILE* handle, ULONG* action);
APIRET OpenTimerDevice(ULONG openFlags, ULONG openMode, HFILE* handle, ULONG* action);
