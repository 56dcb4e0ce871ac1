// The keyboard services on handle 0, over the process's standard input.
//
// ASCII input mode, on a terminal, means keys one at a time as they are
// typed: no line editing, no echo, and no signals from the keyboard, so
// Ctrl-C, Ctrl-\ and Ctrl-Z arrive as keys; flow control is off too, so that
// Ctrl-S cannot freeze the program's output.  A terminal left in that mode
// after the program is a broken shell, so the user's settings are saved the
// first time the mode is set and put back at every end of the process this
// layer can reach: exit() and the return from main (an atexit handler
// registered before main runs), and the signals whose default would end the
// process without it (the handler puts the settings back, then lets the
// default act).  Once they are back, the mode is never set again.
// Standard input that is not a terminal (a pipe, a file) has no settings;
// its bytes are read as keys all the same.  A terminal that belongs to
// another job (the program was started in the background) is left alone and
// gives no keys.
//
// Arrow and function keys send escape sequences (Up: ESC [ A, F1: ESC O P,
// F5: ESC [ 1 5 ~, Alt+key: ESC and the key).  A terminal sends the bytes of
// one sequence together, while a person's next key comes far later than
// 50 ms, so an ESC followed within 50 ms by more bytes starts a sequence,
// which is read whole and reported as one extended key with the PC
// keyboard's character code (0xE0 for the cursor block, 0x00 for function
// and Alt keys) and scan code.  An ESC with nothing after it, or at the end
// of input, is the Esc key.  A UTF-8 character is one key too.
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/linux/handles.h"
#include "platform/linux/signals.h"

namespace {

constexpr int KEYBOARD_FD = STDIN_FILENO;
constexpr int SEQUENCE_GAP_MS = 50;  // longest pause within one escape sequence
constexpr int MAX_SEQUENCE = 32;     // longer "sequences" are cut off
constexpr BYTE ESC = 0x1B;
constexpr BYTE EXTENDED = 0x00;       // function keys, Alt+key
constexpr BYTE EXTENDED_GREY = 0xE0;  // the cursor block: arrows, Home, Insert, ...
constexpr USHORT TURNAROUND_ENTER = 0x000D;

// ---- The user's terminal settings -----------------------------------------
std::mutex terminalLock;
struct termios userSettings;
bool userSettingsSaved = false;  // written once, before any signal handler may read it
bool terminalGivenBack = false;  // the process is ending: the mode stays off
bool keyModeSet = false;

// A job that the shell has moved to the background would be stopped by
// SIGTTOU when it changes the terminal; with the signal blocked the change
// goes through.  Async-signal-safe, for the signal guard below.
void RestoreUserSettings() {
    sigset_t ttou, saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetattr(KEYBOARD_FD, TCSANOW, &userSettings);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void GiveTerminalBack() {
    std::lock_guard<std::mutex> lock(terminalLock);
    terminalGivenBack = true;
    if (userSettingsSaved && keyModeSet) RestoreUserSettings();
    keyModeSet = false;
}

// Started in the background (`pelitrax 2 &`), the process shares the
// terminal with the shell's foreground job: setting the terminal would stop
// it with SIGTTOU, reading it with SIGTTIN.  Such a run takes no keys and is
// ended by a signal (SIGTERM, SIGHUP).
std::atomic<bool> noKeysInBackground{false};

bool InBackground() {
    pid_t foreground = ::tcgetpgrp(KEYBOARD_FD);  // fails where it is not our terminal
    return foreground > 0 && foreground != ::getpgrp();
}

// Registered before main, so that it runs at every exit() after the mode
// may have been set, however late that was.
const int givenBackAtExit = std::atexit(GiveTerminalBack);

// Signals whose default ends the process (SIGTERM, SIGHUP and SIGINT are
// usually the program's own by the time the mode is set, and keep their
// handlers).  Only a signal still at its default is taken over.
constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                                 SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGSYS};

void GiveTerminalBackOnSignal(int number) {
    // tcsetattr is async-signal-safe; the settings were saved before this
    // handler was installed.  The default is put back explicitly rather than
    // left to SA_RESETHAND alone (a sanitizer's own handler may stand in
    // between), and acts on the raised signal once the handler returns.
    RestoreUserSettings();
    struct sigaction fallBack = {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    ::sigaction(number, &fallBack, nullptr);
    ::raise(number);
}

void GuardEndingSignals() {
    std::lock_guard<std::mutex> lock(SignalDispositionLock());
    for (int number : endingSignals) {
        struct sigaction present;
        if (::sigaction(number, nullptr, &present) != 0 || present.sa_handler != SIG_DFL ||
            (present.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction guard = {};
        guard.sa_handler = GiveTerminalBackOnSignal;
        sigemptyset(&guard.sa_mask);
        guard.sa_flags = SA_RESETHAND;
        ::sigaction(number, &guard, nullptr);
    }
}

USHORT SetKeyMode() {
    std::lock_guard<std::mutex> lock(terminalLock);
    // Past the end of the process, or without a way to put the settings
    // back at exit, the terminal is left as the user has it.
    if (terminalGivenBack || givenBackAtExit != 0) return NO_ERROR;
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
        GuardEndingSignals();
    }
    struct termios keys = present;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keyModeSet = true;
    if (::tcsetattr(KEYBOARD_FD, TCSANOW, &keys) != 0) {
        return static_cast<USHORT>(RcFromErrno(errno));
    }
    return NO_ERROR;
}

// ---- Reading bytes --------------------------------------------------------
enum class Got { Byte, Timeout, End, Failure };

bool inputEnded = false;  // end of input is final: later reads do not retry
int pushedBack = -1;      // a byte read past the end of a sequence
int readError = 0;        // errno of the failed read, 0 for end of input

long NowMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One byte of standard input; waits at most `timeoutMs` (-1: for ever).
Got ReadByte(int timeoutMs, BYTE* byte) {
    if (pushedBack >= 0) {
        *byte = static_cast<BYTE>(pushedBack);
        pushedBack = -1;
        return Got::Byte;
    }
    if (inputEnded) return Got::End;
    long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (timeoutMs >= 0) {
            long left = deadline - NowMs();
            struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
            int ready = ::poll(&input, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready == 0) return Got::Timeout;
            if (ready < 0) {
                if (errno == EINTR) continue;
                readError = errno;
                inputEnded = true;
                return Got::Failure;
            }
        }
        ssize_t got = ::read(KEYBOARD_FD, byte, 1);
        if (got == 1) return Got::Byte;
        if (got == 0) {
            inputEnded = true;
            return Got::End;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // Standard input was left non-blocking by whoever started us:
            // wait for it here (a timed read has polled already).
            struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
            if (timeoutMs < 0) ::poll(&input, 1, -1);
            continue;
        }
        readError = errno;
        inputEnded = true;
        return Got::Failure;
    }
}

// ---- Decoding keys --------------------------------------------------------
struct Key {
    BYTE chChar;
    BYTE chScan;
};

// PC scan codes of the keys that terminals send as sequences.
constexpr BYTE SCAN_UP = 0x48, SCAN_DOWN = 0x50, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D;
constexpr BYTE SCAN_HOME = 0x47, SCAN_END = 0x4F, SCAN_PAGE_UP = 0x49, SCAN_PAGE_DOWN = 0x51;
constexpr BYTE SCAN_INSERT = 0x52, SCAN_DELETE = 0x53, SCAN_BACKTAB = 0x0F;
constexpr BYTE SCAN_F1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr BYTE SCAN_F11 = 0x85, SCAN_F12 = 0x86;

Key Grey(BYTE scan) {
    return {EXTENDED_GREY, scan};
}
Key Function(int number) {
    if (number == 11) return {EXTENDED, SCAN_F11};
    if (number == 12) return {EXTENDED, SCAN_F12};
    return {EXTENDED, static_cast<BYTE>(SCAN_F1 + number - 1)};
}
const Key unknownKey = {EXTENDED, 0};

// The scan code Alt+key reports: the key's position on a PC keyboard.
BYTE AltScan(BYTE c) {
    static const char rows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const BYTE rowStart[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c - 'A' + 'a');
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i] != 0; ++i) {
            if (rows[row][i] == c) return static_cast<BYTE>(rowStart[row] + i);
        }
    }
    if (c >= '1' && c <= '9') return static_cast<BYTE>(0x78 + c - '1');  // Alt+1..Alt+9
    if (c == '0') return 0x81;
    return 0;
}

// Cursor keys and F1..F4 by the final byte of ESC [ ... or ESC O ...
Key KeyOfFinal(BYTE final) {
    switch (final) {
        case 'A':
            return Grey(SCAN_UP);
        case 'B':
            return Grey(SCAN_DOWN);
        case 'C':
            return Grey(SCAN_RIGHT);
        case 'D':
            return Grey(SCAN_LEFT);
        case 'H':
            return Grey(SCAN_HOME);
        case 'F':
            return Grey(SCAN_END);
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return Function(final - 'P' + 1);
        case 'Z':
            return {EXTENDED, SCAN_BACKTAB};
        default:
            return unknownKey;
    }
}

// ESC [ n ~ : the editing block and F5..F12 by number (VT220 numbering).
Key KeyOfNumber(int n) {
    switch (n) {
        case 1:
        case 7:
            return Grey(SCAN_HOME);
        case 2:
            return Grey(SCAN_INSERT);
        case 3:
            return Grey(SCAN_DELETE);
        case 4:
        case 8:
            return Grey(SCAN_END);
        case 5:
            return Grey(SCAN_PAGE_UP);
        case 6:
            return Grey(SCAN_PAGE_DOWN);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return Function(n - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return Function(n - 11);
        case 23:
        case 24:
            return Function(n - 12);
        default:
            return unknownKey;
    }
}

// The rest of ESC [ ...: parameter and intermediate bytes up to a final
// byte.  A byte that cannot belong to a sequence ends it and is kept for
// the next key.
Key ReadCsi() {
    BYTE byte;
    Got got = ReadByte(SEQUENCE_GAP_MS, &byte);
    if (got != Got::Byte) return {EXTENDED, 0x1A};  // ESC [ alone: Alt+[
    if (byte == '[') {                              // the Linux console's F1..F5: ESC [ [ A..E
        if (ReadByte(SEQUENCE_GAP_MS, &byte) != Got::Byte) return unknownKey;
        return byte >= 'A' && byte <= 'E' ? Function(byte - 'A' + 1) : unknownKey;
    }
    int number = 0;
    bool firstNumber = true;
    for (int length = 1;; ++length) {
        if (byte >= 0x40 && byte <= 0x7E) {
            return byte == '~' ? KeyOfNumber(number) : KeyOfFinal(byte);
        }
        if (byte < 0x20 || byte > 0x3F || length >= MAX_SEQUENCE) {
            if (byte < 0x20 || byte > 0x7E) pushedBack = byte;
            return unknownKey;
        }
        if (byte >= '0' && byte <= '9' && firstNumber) number = number * 10 + (byte - '0');
        if (byte == ';') firstNumber = false;  // modifiers (Shift, Ctrl) change no scan code here
        if (ReadByte(SEQUENCE_GAP_MS, &byte) != Got::Byte) return unknownKey;
    }
}

// The rest of ESC O x.
Key ReadSs3() {
    BYTE byte;
    if (ReadByte(SEQUENCE_GAP_MS, &byte) != Got::Byte) return {EXTENDED, AltScan('o')};
    if (byte < 0x40 || byte > 0x7E) {
        pushedBack = byte;
        return {EXTENDED, AltScan('o')};
    }
    return KeyOfFinal(byte);
}

// A UTF-8 lead byte's continuation bytes, read with the lead as one key;
// the character code is the Latin-1 value where there is one.
Key ReadUtf8(BYTE lead) {
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    unsigned codePoint = lead & (0x3F >> more);
    int taken = 0;
    for (; taken < more; ++taken) {
        BYTE byte;
        Got got = ReadByte(SEQUENCE_GAP_MS, &byte);
        if (got != Got::Byte) break;
        if ((byte & 0xC0) != 0x80) {
            pushedBack = byte;
            break;
        }
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (more == 0 || taken < more) return {lead, 0};  // not UTF-8 after all: the byte itself
    return {static_cast<BYTE>(codePoint <= 0xFF ? codePoint : '?'), 0};
}

// What follows an ESC, or nothing (the Esc key itself).
Key ReadAfterEscape() {
    BYTE byte;
    if (ReadByte(SEQUENCE_GAP_MS, &byte) != Got::Byte) return {ESC, 1};  // Esc: scan code 1
    if (byte == '[') return ReadCsi();
    if (byte == 'O') return ReadSs3();
    if (byte == ESC) {
        // Alt with a key that sends a sequence itself (ESC ESC [ A), or Alt+Esc.
        BYTE next;
        if (ReadByte(SEQUENCE_GAP_MS, &next) == Got::Byte) {
            if (next == '[') return ReadCsi();
            if (next == 'O') return ReadSs3();
            pushedBack = next;
        }
        return {EXTENDED, 0x01};
    }
    if (byte >= 0xC0) ReadUtf8(byte);  // Alt with a non-ASCII letter
    return {EXTENDED, AltScan(byte)};
}

USHORT CheckKeyboard(HKBD keyboard) {
    return keyboard == 0 ? NO_ERROR : static_cast<USHORT>(ERROR_INVALID_HANDLE);
}

}  // namespace

USHORT KbdGetStatus(KBDINFO* info, HKBD keyboard) {
    if (USHORT rc = CheckKeyboard(keyboard)) return rc;
    if (info == nullptr || info->cb < sizeof(KBDINFO)) return ERROR_INVALID_PARAMETER;
    bool echo = false;
    {
        std::lock_guard<std::mutex> lock(terminalLock);
        struct termios present;
        echo = !keyModeSet && ::tcgetattr(KEYBOARD_FD, &present) == 0 && (present.c_lflag & ECHO);
    }
    info->fsMask =
        static_cast<USHORT>((echo ? KEYBOARD_ECHO_ON : KEYBOARD_ECHO_OFF) | KEYBOARD_ASCII_MODE);
    info->chTurnAround = TURNAROUND_ENTER;
    info->fsInterim = 0;
    info->fsState = 0;
    return NO_ERROR;
}

// Binary mode reads keys the same way: the difference on OS/2 lies in line
// input, which this layer does not offer.  The echo bits have nothing to act
// on for the same reason: a key read never echoes.
USHORT KbdSetStatus(KBDINFO* info, HKBD keyboard) {
    if (USHORT rc = CheckKeyboard(keyboard)) return rc;
    if (info == nullptr || info->cb < sizeof(KBDINFO)) return ERROR_INVALID_PARAMETER;
    USHORT modes = info->fsMask & (KEYBOARD_ASCII_MODE | KEYBOARD_BINARY_MODE);
    if (modes == (KEYBOARD_ASCII_MODE | KEYBOARD_BINARY_MODE)) return ERROR_INVALID_PARAMETER;
    if (modes != 0) return SetKeyMode();
    return NO_ERROR;
}

USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, HKBD keyboard) {
    if (USHORT rc = CheckKeyboard(keyboard)) return rc;
    if (key == nullptr) return ERROR_INVALID_PARAMETER;
    if (noKeysInBackground.load()) return ERROR_NOT_READY;  // as at the end of input
    if (wait == IO_NOWAIT && pushedBack < 0 && !inputEnded) {
        struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
        if (::poll(&input, 1, 0) == 0) {
            *key = KBDKEYINFO{};  // no key yet: the final-character bit stays clear
            return NO_ERROR;
        }
    }
    BYTE byte;
    Got got = ReadByte(-1, &byte);
    if (got != Got::Byte) {
        return static_cast<USHORT>(readError != 0 ? RcFromErrno(readError) : ERROR_NOT_READY);
    }
    Key decoded = byte == ESC ? ReadAfterEscape() : byte >= 0xC0 ? ReadUtf8(byte) : Key{byte, 0};
    *key = KBDKEYINFO{};
    key->chChar = decoded.chChar;
    key->chScan = decoded.chScan;
    key->fbStatus = KBDTRF_FINAL_CHAR_IN;
    key->time = static_cast<ULONG>(NowMs());
    return NO_ERROR;
}
