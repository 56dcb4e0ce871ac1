// Serial device and pseudo-terminal output of the generator; see output.h.
#include "tools/sim/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/fd_io.h"

namespace {

constexpr int SIM_STALL_MS = 1000;

// 38400 bit/s, 6 data bits, no parity, 1 stop bit, no flow control, no
// processing: one character is 8 bit times = one 208 µs locomotive bit.
bool SetLine(int fd, const char* name) {
    termios settings;
    if (::tcgetattr(fd, &settings) != 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS6 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    return true;
}

// Whether `path` would be created inside /dev: its folder resolved, so that
// "//dev/x", "/tmp/../dev/x" and "../dev/x" from /dev all count.
bool FolderIsUnderDev(const char* path) {
    char folder[PATH_MAX];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (!slash)
        std::snprintf(folder, sizeof folder, ".");
    else if (slash == folder)
        folder[1] = '\0';  // "/x": the root
    else
        *slash = '\0';
    char resolved[PATH_MAX];
    if (!::realpath(folder, resolved)) return false;  // the open fails and says why
    return std::strcmp(resolved, "/dev") == 0 || std::strncmp(resolved, "/dev/", 5) == 0;
}

void SleepMs(int ms) {
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

bool SimOpenDevice(const char* path, SimOutput* output) {
    output->pty = false;
    std::snprintf(output->path, sizeof output->path, "%s", path);
    if (std::strcmp(path, "-") == 0) {
        output->fd = STDOUT_FILENO;
        return true;
    }
    // A regular file (a capture for a test) is written afresh, created where
    // missing (a new file only, never through a link); a device is never
    // truncated, and nothing is created under /dev: a missing device there
    // is a mistyped port, not a file to make.
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    if (exists && S_ISREG(st.st_mode)) flags |= O_TRUNC;
    if (!exists) {
        if (FolderIsUnderDev(path)) {
            std::fprintf(stderr, "pelitrax-sim: %s: no such device\n", path);
            return false;
        }
        flags |= O_CREAT | O_EXCL;
    }
    // Non-blocking only for the open: a port without carrier would block it.
    output->fd = ::open(path, flags | O_NONBLOCK, 0666);
    if (output->fd < 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    const int fdFlags = ::fcntl(output->fd, F_GETFL);
    if (fdFlags < 0 || ::fcntl(output->fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", path, std::strerror(errno));
        ::close(output->fd);
        return false;
    }
    // SetLine names the file and the reason itself.
    if (::isatty(output->fd) && !SetLine(output->fd, path)) {
        ::close(output->fd);
        return false;
    }
    return true;
}

bool SimOpenPty(SimOutput* output) {
    output->pty = true;
    output->fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (output->fd < 0 || ::grantpt(output->fd) != 0 || ::unlockpt(output->fd) != 0 ||
        ::ptsname_r(output->fd, output->path, sizeof output->path) != 0) {
        std::fprintf(stderr, "pelitrax-sim: /dev/ptmx: %s\n", std::strerror(errno));
        if (output->fd >= 0) ::close(output->fd);
        return false;
    }
    // Settings made through the master hold for the slave (except that a
    // pty keeps 8 data bits whatever is asked); raw matters before a reader
    // has set its own: canonical mode would wait for a newline and echo
    // characters back into the master.
    if (!SetLine(output->fd, output->path)) {
        ::close(output->fd);
        return false;
    }
    // The master shows a hang-up only after the slave has been open once
    // and closed again; from then on POLLHUP means "nobody reads".
    const int slave = ::open(output->path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", output->path, std::strerror(errno));
        ::close(output->fd);
        return false;
    }
    ::close(slave);
    return true;
}

bool SimReaderPresent(const SimOutput* output) {
    if (!output->pty) return true;
    pollfd p = {output->fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & POLLHUP) == 0;
}

SimWriteResult SimWrite(SimOutput* output, const uint8_t* chars, int count, int* written,
                        const volatile sig_atomic_t* stop) {
    *written = 0;
    int stalledMs = 0;
    for (;;) {
        size_t done = 0;
        const FdWriteResult result = FdWrite(output->fd, chars + *written,
                                             static_cast<size_t>(count - *written), &done, stop);
        *written += static_cast<int>(done);
        if (result == FD_WRITE_DONE || result == FD_WRITE_STOPPED) return SIM_WRITE_OK;
        const int error = errno;
        if (output->pty && error == EIO) return SIM_WRITE_NO_READER;
        if (output->pty && result == FD_WRITE_WOULD_BLOCK) {
            // The reader is behind; give it time, but a track does not wait
            // long for anyone.
            if (*stop || stalledMs >= SIM_STALL_MS || !SimReaderPresent(output))
                return SIM_WRITE_NO_READER;
            pollfd p = {output->fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            stalledMs += 10;
            continue;
        }
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", output->path, std::strerror(error));
        return SIM_WRITE_FAILED;
    }
}

void SimDrain(const SimOutput* output, int timeoutMs) {
    if (!output->pty || !SimReaderPresent(output)) return;
    // The slave's input queue is shared by all its openers; a reader that
    // holds the port exclusively keeps us out, and then a short grace
    // period has to do (a recorder reads at least every 10 ms).
    const int slave = ::open(output->path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        SleepMs(100);
        return;
    }
    int quiet = 0;
    for (int waited = 0; waited < timeoutMs && quiet < 2; waited += 10) {
        int pending = 0;
        if (::ioctl(slave, FIONREAD, &pending) != 0) break;
        quiet = pending == 0 ? quiet + 1 : 0;
        SleepMs(10);
    }
    ::close(slave);
}

void SimClose(SimOutput* output) {
    if (output->fd > STDERR_FILENO) ::close(output->fd);
    output->fd = -1;
}
