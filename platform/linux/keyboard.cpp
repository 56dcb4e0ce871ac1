// The keyboard services on handle 0, over the process's standard input.
//
// KbdSetStatus with ASCII (or binary) mode sets the terminal's key mode
// (terminal_mode.h); KbdCharIn reads one key, whose bytes the key decoder
// (key_decoder.h) turns into a character and scan code.  Standard input
// that is not a terminal (a pipe, a file) is read the same way, except that
// its ESC bytes begin no sequence.  A process in the background reads no
// keys: a read waits until the process is brought to the foreground
// (terminal_mode.h), and a read without waiting finds none.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/linux/handles.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/terminal_mode.h"

namespace {

constexpr int KEYBOARD_FD = STDIN_FILENO;
constexpr USHORT TURNAROUND_ENTER = 0x000D;

bool inputEnded = false;  // end of input is final: later reads do not retry
int readError = 0;        // errno of the failed read, 0 for end of input

long NowMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// read(2) of one byte with SIGTTIN blocked in this thread: a terminal that
// has become another job's (`bg` while a read waits: the stop interrupts
// it, and SIGCONT restarts it) then fails the read with EIO, where the
// signal would stop the whole process.
ssize_t ReadOneByte(BYTE* byte) {
    sigset_t ttin, saved;
    sigemptyset(&ttin);
    sigaddset(&ttin, SIGTTIN);
    ::pthread_sigmask(SIG_BLOCK, &ttin, &saved);
    ssize_t got = ::read(KEYBOARD_FD, byte, 1);
    int readErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = readErrno;
    return got;
}

// One byte of standard input; waits at most `timeoutMs` (-1: for ever).
// A failed read ends the input as its end does, with its errno kept; in
// the background it waits for the foreground instead.
KeyByte ReadByte(void*, int timeoutMs, BYTE* byte) {
    if (inputEnded) return KeyByte::End;
    long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (timeoutMs >= 0) {
            long left = deadline - NowMs();
            struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
            int ready = ::poll(&input, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready == 0) return KeyByte::Timeout;
            if (ready < 0) {
                if (errno == EINTR) continue;
                readError = errno;
                inputEnded = true;
                return KeyByte::End;
            }
        }
        ssize_t got = ReadOneByte(byte);
        if (got == 1) return KeyByte::Byte;
        if (got == 0) {
            inputEnded = true;
            return KeyByte::End;
        }
        if (errno == EINTR) continue;
        if (errno == EIO && TerminalIsAnotherJobs() && WaitForTerminal()) continue;
        if (errno == EAGAIN) {
            // Standard input was left non-blocking by whoever started us:
            // wait for it here (a timed read has polled already).
            struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
            if (timeoutMs < 0) ::poll(&input, 1, -1);
            continue;
        }
        readError = errno;
        inputEnded = true;
        return KeyByte::End;
    }
}

KeyDecoder decoder = {{ReadByte, nullptr}, -1, true};

USHORT CheckKeyboard(HKBD keyboard) {
    return keyboard == 0 ? NO_ERROR : static_cast<USHORT>(ERROR_INVALID_HANDLE);
}

}  // namespace

USHORT KbdGetStatus(KBDINFO* info, HKBD keyboard) {
    if (USHORT rc = CheckKeyboard(keyboard)) return rc;
    if (info == nullptr || info->cb < sizeof(KBDINFO)) return ERROR_INVALID_PARAMETER;
    bool echo = TerminalEchoes();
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
    if (TerminalIsAnotherJobs()) {
        if (wait == IO_NOWAIT) {
            *key = KBDKEYINFO{};  // no key for a background job
            return NO_ERROR;
        }
        if (!WaitForTerminal()) return ERROR_NOT_READY;  // as at the end of input
    }
    if (wait == IO_NOWAIT && decoder.pushedBack < 0 && !inputEnded) {
        struct pollfd input = {KEYBOARD_FD, POLLIN, 0};
        if (::poll(&input, 1, 0) == 0) {
            *key = KBDKEYINFO{};  // no key yet: the final-character bit stays clear
            return NO_ERROR;
        }
    }
    // `printf '\033\n' | pelitrax` means Esc: sequences come from terminals.
    decoder.escapeSequences = ::isatty(KEYBOARD_FD) == 1;
    DecodedKey decoded;
    if (!DecodeNextKey(decoder, &decoded)) {
        return static_cast<USHORT>(readError != 0 ? RcFromErrno(readError) : ERROR_NOT_READY);
    }
    *key = KBDKEYINFO{};
    key->chChar = decoded.chChar;
    key->chScan = decoded.chScan;
    key->fbStatus = KBDTRF_FINAL_CHAR_IN;
    key->time = static_cast<ULONG>(NowMs());
    return NO_ERROR;
}
