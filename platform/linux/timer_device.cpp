// The timer device "TIMER0$": a millisecond counter readable without a
// system call, handed out as a 16:16 far address.
//
// Linux has no such driver, but clock_gettime(CLOCK_MONOTONIC) runs in the
// vDSO, in user space, so the counter can be a plain object whose reading
// is the monotonic time in milliseconds, cut to 32 bits.  The counter never
// goes backwards and is never set by anyone, as a free-running hardware
// counter would be.  There is one counter for the process; every open of
// the device shares it.
//
// Far addresses exist here only for this one object: the counter lives at
// offset 0 of a made-up selector, and DosSelToFlat knows that selector and
// no other.
#include <cstring>
#include <ctime>

#include "platform/linux/devices.h"
#include "platform/linux/handles.h"

struct TIMERCOUNTER {
    clockid_t clock;
};

namespace {

const TIMERCOUNTER monotonicCounter = {CLOCK_MONOTONIC};

// Any non-zero selector would do; this one has the shape of a ring-3 LDT
// selector, as a driver's would.
constexpr ULONG COUNTER_SELECTOR = 0x0087;
constexpr ULONG COUNTER_FAR_ADDRESS = COUNTER_SELECTOR << 16;

// The counter counts milliseconds and nothing else.
constexpr ULONG SUPPORTED_RESOLUTION = 1;

APIRET TimerIoctl(OpenObject&, ULONG category, ULONG function, void* parm, ULONG parmMax,
                  ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen) {
    if (category != IOCTL_TIMER) return ERROR_INVALID_CATEGORY;
    switch (function) {
        case TMR_GETCOUNTERADDR: {
            if (data == nullptr || dataMax < sizeof(ULONG)) return ERROR_INVALID_PARAMETER;
            ULONG farAddress = COUNTER_FAR_ADDRESS;
            std::memcpy(data, &farAddress, sizeof farAddress);
            if (dataLen != nullptr) *dataLen = sizeof farAddress;
            return NO_ERROR;
        }
        case TMR_SETRESOLUTION: {
            if (parm == nullptr || parmMax < sizeof(ULONG)) return ERROR_INVALID_PARAMETER;
            ULONG resolution;
            std::memcpy(&resolution, parm, sizeof resolution);
            if (resolution != SUPPORTED_RESOLUTION) return ERROR_INVALID_PARAMETER;
            if (parmLen != nullptr) *parmLen = sizeof resolution;
            return NO_ERROR;
        }
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

void CloseTimer(OpenObject&) {}

const DeviceOps timerOps = {nullptr, nullptr, TimerIoctl, CloseTimer, nullptr, nullptr, nullptr};

}  // namespace

APIRET OpenTimerDevice(ULONG openFlags, ULONG /*openMode*/, HFILE* handle, ULONG* action) {
    // The device always exists; an open that insists on making a new one
    // fails as it does for an existing file.
    if ((openFlags & 0x0F) == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    *handle = AllocateHandle(&timerOps, -1);
    if (*handle == 0) return ERROR_TOO_MANY_OPEN_FILES;
    *action = FILE_EXISTED;
    return NO_ERROR;
}

void* DosSelToFlat(ULONG farAddress) {
    ULONG selector = farAddress >> 16;
    ULONG offset = farAddress & 0xFFFF;
    if (selector != COUNTER_SELECTOR || offset >= sizeof(TIMERCOUNTER)) return nullptr;
    const char* base = reinterpret_cast<const char*>(&monotonicCounter);
    return const_cast<char*>(base + offset);
}

ULONG ReadTimerCounter(const TIMERCOUNTER* counter) {
    struct timespec now;
    ::clock_gettime(counter->clock, &now);
    unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000u +
                            static_cast<unsigned long long>(now.tv_nsec) / 1000000u;
    return static_cast<ULONG>(ms);  // modulo 2^32, as a 32-bit hardware counter wraps
}
