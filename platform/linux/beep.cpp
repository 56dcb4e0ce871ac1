// DosBeep: a tone where the machine can sound one, else the terminal bell,
// else silence; in every case the call lasts the tone's duration, so a
// caller's sequence of tones keeps its rhythm.
//
// The PC speaker is reachable through KDMKTONE on a Linux virtual console,
// which the kernel allows on the caller's own console (or with
// CAP_SYS_TTY_CONFIG).  Elsewhere (an X terminal, ssh) the nearest thing is
// BEL on the controlling terminal, whose pitch the terminal chooses.  The
// way is probed once, at the first tone.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/handles.h"

namespace {

// The 8254 timer that drives the PC speaker counts at 1.193182 MHz.
constexpr ULONG SPEAKER_CLOCK_HZ = 1193182;

enum class Sounder { None, Console, Bell };

struct ToneOutput {
    Sounder way;
    int fd;  // the controlling terminal, -1 without one
};

ToneOutput ProbeToneOutput() {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {Sounder::None, -1};
    char keyboardType;
    if (::ioctl(fd, KDGKBTYPE, &keyboardType) == 0 && ::ioctl(fd, KDMKTONE, 0) == 0) {
        return {Sounder::Console, fd};  // a tone of length 0 is silent: a pure permission test
    }
    return {Sounder::Bell, fd};
}

void SleepUntil(const struct timespec& deadline) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace

APIRET DosBeep(ULONG frequency, ULONG duration) {
    struct timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(duration / 1000);
    deadline.tv_nsec += static_cast<long>(duration % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The range a PC speaker tone may have; outside it the call is silent
    // but still lasts its duration.
    bool audible = frequency >= 37 && frequency <= 32767;

    static const ToneOutput output = ProbeToneOutput();
    switch (audible ? output.way : Sounder::None) {
        case Sounder::Console: {
            // The kernel ends the tone by itself after the duration (in ms,
            // high half of the argument, at most 0xFFFF).
            ULONG ms = duration > 0xFFFF ? 0xFFFF : duration;
            ULONG period = SPEAKER_CLOCK_HZ / frequency;
            ::ioctl(output.fd, KDMKTONE, static_cast<unsigned long>((ms << 16) | period));
            break;
        }
        case Sounder::Bell: {
            ULONG written;
            WriteOnce(output.fd, "\a", 1, &written);
            break;
        }
        case Sounder::None:
            break;
    }
    SleepUntil(deadline);
    return audible ? NO_ERROR : ERROR_INVALID_PARAMETER;
}
