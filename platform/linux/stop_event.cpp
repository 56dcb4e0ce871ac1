// The stop event; see stop_event.h.
#include "platform/linux/stop_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/osservices.h"

namespace {

const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

}  // namespace

int StopEventFd() {
    return stopEvent;
}

void PostStopEvent() {
    if (stopEvent < 0) return;
    // Never read back: the counter stays above 0 and the descriptor readable.
    std::uint64_t one = 1;
    ssize_t written = ::write(stopEvent, &one, sizeof one);
    (void)written;  // a full counter (2^64 - 2 posts) is readable all the same
}
