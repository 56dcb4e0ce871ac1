// The handle table of the Linux platform layer, shared by its devices.
//
// A handle is 1 + the index of a slot in one fixed table; 0 is never a
// handle.  Each slot names the device operations of its kind (file, COM
// device, timer device), the file descriptor behind it, if any, and a
// fixed block that holds that kind's own per-handle state, so no device
// keeps a table of its own and nothing is allocated.  The dispatcher
// (dispatch.cpp) looks a handle up here and calls the slot's operation.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/osservices.h"

struct OpenObject;

struct DeviceOps {
    APIRET (*read)(OpenObject& object, void* buffer, ULONG count, ULONG* actual);
    APIRET (*write)(OpenObject& object, const void* buffer, ULONG count, ULONG* actual);
    APIRET(*ioctl)
    (OpenObject& object, ULONG category, ULONG function, void* parm, ULONG parmMax, ULONG* parmLen,
     void* data, ULONG dataMax, ULONG* dataLen);
    void (*close)(OpenObject& object);  // releases fd and state; the slot is freed after
    // A read with a wait of its own (DosReadTimed); null where the kind has none.
    APIRET(*readTimed)
    (OpenObject& object, void* buffer, ULONG count, ULONG* actual, ULONG timeoutMs);
    // DosSetFilePtrL and DosSetFileSizeL; null where the kind is no file.
    APIRET (*setPointer)(OpenObject& object, LONGLONG offset, ULONG method, LONGLONG* actual);
    APIRET (*setSize)(OpenObject& object, LONGLONG size);
};

// Room for the largest per-handle state of a device kind (the COM device's).
constexpr std::size_t OBJECT_STATE_SIZE = 256;

struct OpenObject {
    const DeviceOps* ops;  // null: the slot is free
    int fd;                // -1 when the kind has none
    // The device kind's state, zeroed when the slot is taken.  A kind keeps
    // only trivially copyable data here, reached through StateOf.
    alignas(std::max_align_t) unsigned char state[OBJECT_STATE_SIZE];
};

constexpr int MAX_HANDLES = 64;

// Takes a free slot for an opened object, its state block zeroed; 0 when
// the table is full (the caller then closes what it opened and returns
// ERROR_TOO_MANY_OPEN_FILES).
HFILE AllocateHandle(const DeviceOps* ops, int fd);
// The slot of an open handle, or null.
OpenObject* LookUpHandle(HFILE handle);
// Gives a slot back; its handle is free for the next open.
void FreeHandle(OpenObject* object);

// A device kind's view of a slot's state block.
template <typename State>
State& StateOf(OpenObject& object) {
    static_assert(sizeof(State) <= OBJECT_STATE_SIZE);
    static_assert(std::is_trivially_copyable_v<State>);
    return *reinterpret_cast<State*>(object.state);
}

// errno to return code, for every device kind.
APIRET RcFromErrno(int error);
// The same for a failed open(2) of `path`: a missing folder on the way is
// "path not found", a missing last name "file not found".
APIRET RcFromOpenErrno(int error, const char* path);

// One write(2).  A signal that interrupts it before anything was written
// gives ERROR_INTERRUPT: only a stop request (SIGTERM, SIGHUP) is caught
// without SA_RESTART, and it must end a write that blocks.
APIRET WriteOnce(int fd, const void* buffer, ULONG count, ULONG* actual);
