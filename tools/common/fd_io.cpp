// The tools' descriptor helpers; see fd_io.h.
#include "tools/common/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool Stopped(const volatile sig_atomic_t* stop) {
    return stop != nullptr && *stop != 0;
}

}  // namespace

int FdOpen(const char* path, int flags, const volatile sig_atomic_t* stop) {
    for (;;) {
        if (Stopped(stop)) {
            errno = EINTR;
            return -1;
        }
        const int fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

FdWriteResult FdWrite(int fd, const void* data, size_t count, size_t* done,
                      const volatile sig_atomic_t* stop) {
    const char* bytes = static_cast<const char*>(data);
    *done = 0;
    while (*done < count) {
        const ssize_t n = ::write(fd, bytes + *done, count - *done);
        if (n > 0) {
            *done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            if (Stopped(stop)) return FD_WRITE_STOPPED;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // write(2) returns 0 only where nothing can go now: the same as
            // a full non-blocking descriptor to the caller.
            errno = EAGAIN;
            return FD_WRITE_WOULD_BLOCK;
        } else {
            return FD_WRITE_FAILED;
        }
    }
    return FD_WRITE_DONE;
}

ssize_t FdRead(int fd, void* data, size_t size, bool signalEnds) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR || signalEnds) return n;
    }
}

bool PauseUntil(const timespec& deadline, const volatile sig_atomic_t* stop) {
    // clock_nanosleep returns its error instead of setting errno.
    while (!Stopped(stop) &&
           ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return !Stopped(stop);
}

bool PauseMs(long ms, const volatile sig_atomic_t* stop) {
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return PauseUntil(deadline, stop);
}
