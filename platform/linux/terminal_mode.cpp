// Setting key mode and giving the terminal back; see terminal_mode.h.
#include "platform/linux/terminal_mode.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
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

// Started in the background (`pelitrax 2 &`), the process shares the
// terminal with the shell's foreground job: setting the terminal would stop
// it with SIGTTOU, reading it with SIGTTIN.  Such a run takes no keys and is
// ended by a signal (SIGTERM, SIGHUP).
std::atomic<bool> noKeysInBackground{false};

bool InBackground() {
    pid_t foreground = ::tcgetpgrp(KEYBOARD_FD);  // fails where it is not our terminal
    return foreground > 0 && foreground != ::getpgrp();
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
    if (!keyModeSet.load() || terminalGivenBack.load()) return;
    int saved = errno;  // a handler leaves errno as it found it
    // Continued in the background (`bg`), the terminal is the shell's.
    if (::tcgetpgrp(KEYBOARD_FD) == ::getpgrp()) SetTerminal(keySettings);
    errno = saved;
}

USHORT SetKeyMode() {
    std::lock_guard<std::mutex> lock(terminalLock);
    // Past the end of the process, or without a way to put the settings
    // back at exit, the terminal is left as the user has it.
    if (terminalGivenBack.load() || givenBackAtExit != 0) return NO_ERROR;
    if (!::isatty(KEYBOARD_FD)) return NO_ERROR;  // a pipe or a file: nothing to set
    if (InBackground()) {
        noKeysInBackground.store(true);
        return NO_ERROR;
    }
    struct termios present;
    if (::tcgetattr(KEYBOARD_FD, &present) != 0) return static_cast<USHORT>(RcFromErrno(errno));
    if (!userSettingsSaved) {
        userSettings = present;
        userSettingsSaved = true;
        GuardEndingSignals(RestoreUserSettings);
        OnContinue(TakeKeyModeAgain);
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

bool KeysWithheld() {
    return noKeysInBackground.load();
}
