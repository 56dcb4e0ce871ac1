// The millisecond clock over the timer device "TIMER0$"; see hrtimer.h.
//
// The device hands out the counter as a 16:16 far address (selector in the
// high half, offset in the low half), which DosSelToFlat turns into the
// counter's location.  From then on a reading is one 32-bit read in place,
// which is what keeps a time stamp cheap enough for every packet record.
#include "clock/hrtimer.h"

#include <cstdio>

HFILE TimerHandle = 0;
const TIMERCOUNTER* TimerCounter = nullptr;
ULONG TimerStart = 0;

namespace {

constexpr ULONG TIMER_OPEN_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG TIMER_OPEN_MODE =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE;
constexpr ULONG COUNTS_PER_MILLISECOND = 1;

}  // namespace

HFILE OpenTimer(const TIMERCOUNTER** counter) {
    ULONG farAddress = 0;
    HFILE handle = 0;
    ULONG action = 0;
    APIRET rc = DosOpen("TIMER0$", &handle, &action, 0, FILE_NORMAL, TIMER_OPEN_FLAGS,
                        TIMER_OPEN_MODE, nullptr);
    if (rc != NO_ERROR || action != FILE_EXISTED) {
        if (handle != 0) DosClose(handle);
        std::fprintf(stderr, "Failure accessing timer device, rc %lu\n",
                     static_cast<unsigned long>(rc));
        return 0;
    }

    ULONG dataLength = sizeof farAddress;
    rc = DosDevIOCtl(handle, IOCTL_TIMER, TMR_GETCOUNTERADDR, nullptr, 0, nullptr, &farAddress,
                     sizeof farAddress, &dataLength);
    // A driver that says yes but hands out no address has given nothing to
    // read: that is a failed request too, reported with the rc it returned.
    if (rc != NO_ERROR || farAddress == 0) {
        DosClose(handle);
        std::fprintf(stderr, "Failure accessing timer value, rc %lu\n",
                     static_cast<unsigned long>(rc));
        return 0;
    }

    ULONG resolution = COUNTS_PER_MILLISECOND;
    ULONG parmLength = sizeof resolution;
    rc = DosDevIOCtl(handle, IOCTL_TIMER, TMR_SETRESOLUTION, &resolution, sizeof resolution,
                     &parmLength, nullptr, 0, nullptr);
    if (rc != NO_ERROR) {
        DosClose(handle);
        std::fprintf(stderr, "Failure setting timer resolution, rc %lu\n",
                     static_cast<unsigned long>(rc));
        return 0;
    }

    // A far address that leads nowhere is as good as none.
    const TIMERCOUNTER* flat = static_cast<const TIMERCOUNTER*>(DosSelToFlat(farAddress));
    if (flat == nullptr) {
        DosClose(handle);
        std::fprintf(stderr, "Failure accessing timer value, rc %lu\n", 0UL);
        return 0;
    }
    *counter = flat;
    return handle;
}

// A first reading of 0 cannot be told from "not taken yet", so the zero
// point is then taken again by the next call.
ULONG ElapsedMs() {
    if (TimerStart == 0) TimerStart = ReadTimerCounter(TimerCounter);
    return ReadTimerCounter(TimerCounter) - TimerStart;
}
