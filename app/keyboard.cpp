// The keyboard watcher: the body of the program's second thread.
//
// It switches the keyboard to ASCII input mode (keys one at a time), tells
// the user how to stop, then waits for keys.  Esc, a complete character
// 0x1B, sets StopFlag, which the capture loop tests after every pass, and
// ends the thread; every other key is answered with a high and a low tone.
// The thread spends nearly all its time blocked in the key read; the main
// thread never waits for it.
#include <cstdio>

#include "app/app.h"

namespace {

constexpr HKBD DEFAULT_KEYBOARD = 0;
constexpr BYTE ESC_CHAR = 0x1B;
constexpr ULONG HIGH_TONE_HZ = 800;
constexpr ULONG LOW_TONE_HZ = 400;
constexpr ULONG TONE_MS = 50;

}  // namespace

void KeyboardWatcher(void*) {
    KBDINFO status = {};
    status.cb = sizeof status;
    KbdGetStatus(&status, DEFAULT_KEYBOARD);
    status.fsMask = KEYBOARD_ASCII_MODE;
    KbdSetStatus(&status, DEFAULT_KEYBOARD);

    std::printf("Hit 'Esc'-key to terminate trace recording\n\n");

    // A stop request from the system sets the flag too; then no more keys
    // are read.
    while (StopFlag.load() != '+') {
        KBDKEYINFO key;
        // At the end of input, or after a read error, no key will come: the
        // watcher stops listening and the recording goes on until it is
        // ended some other way.  The record is not looked at, as no read
        // has filled it.
        if (KbdCharIn(&key, IO_WAIT, DEFAULT_KEYBOARD) != 0) return;
        if ((key.fbStatus & KBDTRF_FINAL_CHAR_IN) != 0 && key.chChar == ESC_CHAR) {
            RequestStop();
            return;
        }
        DosBeep(HIGH_TONE_HZ, TONE_MS);
        DosBeep(LOW_TONE_HZ, TONE_MS);
    }
}
