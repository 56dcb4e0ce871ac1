// Console streams and the local wall clock.
//
// Standard output and standard error are streams of their own over fd 1
// and 2 whose writes go on after a signal: a stop request (SIGTERM, SIGHUP)
// interrupts blocking calls (signals.cpp), and a message written to a full
// pipe at that moment must still come out whole.
//
// Writes that must never wait (the status line, on the capture thread) go
// to standard error's terminal through a descriptor of their own, opened
// again with O_NONBLOCK: the flag set on fd 2 would reach every process
// that shares its open file (the shell among them).  A terminal that cannot
// be opened again (one of another user's, reached through sudo, and not the
// controlling terminal) gets no such writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/osservices.h"

namespace {

char outputBuffer[4096];
char errorBuffer[1024];
int errorNoWait = -1;  // standard error's terminal, non-blocking; -1: none

// The stream's write: all of `size`, retried after EINTR; a short count
// only when the descriptor fails after part of it went out.
ssize_t WriteWhole(void* cookie, const char* data, size_t size) {
    int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

// A stream over `fd` that writes with WriteWhole, or `standard` itself when
// none can be made.
FILE* RetryingStream(int fd, FILE* standard) {
    cookie_io_functions_t functions = {nullptr, WriteWhole, nullptr, nullptr};
    FILE* stream =
        ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
    return stream != nullptr ? stream : standard;
}

// Standard error's terminal opened once more without blocking, or -1.
// /proc/self/fd/2 reaches it whatever its name; /dev/tty is the controlling
// terminal, which needs no permission on the device itself and counts only
// where it is the same device.
int OpenTerminalNoWait() {
    struct stat error;
    if (::isatty(STDERR_FILENO) != 1 || ::fstat(STDERR_FILENO, &error) != 0) return -1;
    const char* const paths[] = {"/proc/self/fd/2", "/dev/tty"};
    for (const char* path : paths) {
        int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened;
        if (::fstat(fd, &opened) == 0 && opened.st_rdev == error.st_rdev) return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

void SetUpConsoleStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    stdout = RetryingStream(STDOUT_FILENO, stdout);
    stderr = RetryingStream(STDERR_FILENO, stderr);
    // Line by line into a pipe too: a recorder's output read through tee or
    // a log watcher must show the banner and each message as it happens, and
    // every message is a whole line.
    std::setvbuf(stdout, outputBuffer, _IOLBF, sizeof outputBuffer);
    std::setvbuf(stderr, errorBuffer, _IOLBF, sizeof errorBuffer);
    if (errorNoWait < 0) errorNoWait = OpenTerminalNoWait();
}

bool StandardErrorIsTerminal() {
    return errorNoWait >= 0;
}

ULONG WriteStandardErrorNoWait(const char* data, ULONG size) {
    if (errorNoWait < 0) return 0;
    // One write: a full queue takes part of it or nothing (EAGAIN), and a
    // second try would find it as full.
    ssize_t written;
    do {
        written = ::write(errorNoWait, data, size);
    } while (written < 0 && errno == EINTR);
    return written > 0 ? static_cast<ULONG>(written) : 0;
}

APIRET DosGetDateTime(DATETIME* dateTime) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    if (::localtime_r(&now.tv_sec, &local) == nullptr) return ERROR_GEN_FAILURE;
    dateTime->hours = static_cast<BYTE>(local.tm_hour);
    dateTime->minutes = static_cast<BYTE>(local.tm_min);
    // A leap second (tm_sec 60) is counted as the last second of its minute.
    dateTime->seconds = static_cast<BYTE>(local.tm_sec > 59 ? 59 : local.tm_sec);
    dateTime->hundredths = static_cast<BYTE>(now.tv_nsec / 10000000);
    dateTime->day = static_cast<BYTE>(local.tm_mday);
    dateTime->month = static_cast<BYTE>(local.tm_mon + 1);
    dateTime->year = static_cast<USHORT>(local.tm_year + 1900);
    // Minutes west of UTC, as the field has it.
    dateTime->timezone = static_cast<SHORT>(-local.tm_gmtoff / 60);
    dateTime->weekday = static_cast<BYTE>(local.tm_wday);
    return NO_ERROR;
}
