// Setting key mode and giving the terminal back; see terminal_mode.h.
#include "platform/linux/terminal_mode.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/linux/handles.h"
#include "platform/linux/signals.h"

namespace {

constexpr int KEYBOARD_FD = STDIN_FILENO;

std::mutex terminalLock;
struct termios userSettings;
struct termios keySettings;                  // as last set; written before keyModeSet turns true
bool userSettingsSaved = false;              // written once, before any signal handler may read it
std::atomic<bool> terminalGivenBack{false};  // the process is ending: the mode stays off
std::atomic<bool> keyModeSet{false};
std::atomic<bool> keyModeWanted{false};  // SetKeyMode was called: the foreground takes it
bool continueHooked = false;             // the SIGCONT handler is in place

// Posted by the SIGCONT handler, for a keyboard thread that waits in the
// background for the terminal: dash's `fg` makes the job the terminal's
// foreground group, then sends SIGCONT, and so does every shell for a
// stopped job.  Made before main, so that the post is one write(2) in the
// handler.
const int continuedEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// bash's `fg` of a job that runs gives it the terminal (tcsetpgrp) and
// sends no signal, and the kernel tells no one of the change: a waiting
// keyboard thread also looks at the terminal this often.  Until then a key
// typed is echoed by the terminal, and read once the mode is set.  Only a
// recorder in the background with a terminal wakes this way.
constexpr int FOREGROUND_LOOK_MS = 500;

// Whether the terminal is another job's: the process was started in the
// background (`pelitrax 2 &`) or continued there (`bg`), and shares the
// terminal with the shell's foreground job.  Setting the terminal would stop
// it with SIGTTOU, reading it with SIGTTIN.
bool InBackground() {
    pid_t foreground = ::tcgetpgrp(KEYBOARD_FD);  // fails where it is not our terminal
    return foreground > 0 && foreground != ::getpgrp();
}

void PostContinued() {
    if (continuedEvent < 0) return;
    std::uint64_t one = 1;
    ssize_t written = ::write(continuedEvent, &one, sizeof one);
    (void)written;  // a counter already above 0 wakes the waiter all the same
}

void ClearContinued() {
    if (continuedEvent < 0) return;
    std::uint64_t count;
    ssize_t got = ::read(continuedEvent, &count, sizeof count);
    (void)got;  // EAGAIN: nothing was posted
}

// A job that the shell has moved to the background would be stopped by
// SIGTTOU when it changes the terminal; with the signal blocked the change
// goes through.  Async-signal-safe.
void SetTerminal(const struct termios& settings) {
    sigset_t ttou, saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetattr(KEYBOARD_FD, TCSANOW, &settings);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void GiveTerminalBack() {
    std::lock_guard<std::mutex> lock(terminalLock);
    terminalGivenBack.store(true);
    if (userSettingsSaved && keyModeSet.load()) SetTerminal(userSettings);
    keyModeSet.store(false);
}

// Registered before main, so that it runs at every exit() after the mode
// may have been set, however late that was.
const int givenBackAtExit = std::atexit(GiveTerminalBack);

}  // namespace

void RestoreUserSettings() {
    if (userSettingsSaved && keyModeSet.load()) SetTerminal(userSettings);
}

void TakeKeyModeAgain() {
    if (terminalGivenBack.load()) return;
    int saved = errno;  // a handler leaves errno as it found it
    if (keyModeSet.load()) {
        if (::tcgetpgrp(KEYBOARD_FD) == ::getpgrp()) {
            SetTerminal(keySettings);
        } else {
            // Continued in the background (`bg`): the shell has put its own
            // settings back when the job stopped, and the terminal is its
            // own now, also at this process's end.
            keyModeSet.store(false);
        }
    }
    PostContinued();
    errno = saved;
}

bool WaitForTerminal() {
    for (;;) {
        if (terminalGivenBack.load()) return false;
        // Cleared before the look, so that a SIGCONT after it still wakes
        // the poll below.
        ClearContinued();
        if (!InBackground()) break;
        // EINTR: the SIGCONT handler may have run on this thread.
        struct pollfd continued = {continuedEvent, POLLIN, 0};
        ::poll(&continued, continuedEvent >= 0 ? 1 : 0, FOREGROUND_LOOK_MS);
    }
    return !keyModeWanted.load() || SetKeyMode() == NO_ERROR;
}

bool TerminalIsAnotherJobs() {
    return InBackground();
}

USHORT SetKeyMode() {
    std::lock_guard<std::mutex> lock(terminalLock);
    // Past the end of the process, or without a way to put the settings
    // back at exit, the terminal is left as the user has it.
    if (terminalGivenBack.load() || givenBackAtExit != 0) return NO_ERROR;
    if (!::isatty(KEYBOARD_FD)) return NO_ERROR;  // a pipe or a file: nothing to set
    keyModeWanted.store(true);
    if (!continueHooked) {
        continueHooked = true;
        OnContinue(TakeKeyModeAgain);
    }
    // Another job's terminal is left alone; WaitForTerminal sets the mode
    // once the job is brought to the foreground.
    if (InBackground()) return NO_ERROR;
    struct termios present;
    if (::tcgetattr(KEYBOARD_FD, &present) != 0) return static_cast<USHORT>(RcFromErrno(errno));
    if (!userSettingsSaved) {
        userSettings = present;
        userSettingsSaved = true;
        GuardEndingSignals(RestoreUserSettings);
    }
    struct termios keys = present;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keySettings = keys;
    keyModeSet.store(true);
    if (::tcsetattr(KEYBOARD_FD, TCSANOW, &keys) != 0) {
        return static_cast<USHORT>(RcFromErrno(errno));
    }
    return NO_ERROR;
}

bool TerminalEchoes() {
    std::lock_guard<std::mutex> lock(terminalLock);
    struct termios present;
    return !keyModeSet.load() && ::tcgetattr(KEYBOARD_FD, &present) == 0 &&
           (present.c_lflag & ECHO) != 0;
}
