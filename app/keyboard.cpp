// The keyboard watcher: the body of the program's second thread.
//
// It switches the keyboard to ASCII input mode (keys one at a time), tells
// the user how to stop, then waits for keys.  Esc, a complete character
// 0x1B, sets StopFlag, which the capture loop tests after every pass, and
// ends the thread; every other key is answered with a high and a low tone.
// The thread spends nearly all its time blocked in the key read; the main
// thread never waits for it.
//
// The tones sound on a short-lived thread of their own, so that the key
// reads go on while they sound: each pair lasts 100 ms, and a paste of
// 100 keys answered in turn would hold off an Esc behind it for 10 s.  A
// key that comes while a pair sounds gets none.
#include <atomic>
#include <cstdio>

#include "app/app.h"

namespace {

constexpr HKBD DEFAULT_KEYBOARD = 0;
constexpr BYTE ESC_CHAR = 0x1B;
constexpr ULONG HIGH_TONE_HZ = 800;
constexpr ULONG LOW_TONE_HZ = 400;
constexpr ULONG TONE_MS = 50;
constexpr ULONG TONE_STACK_SIZE = 4096;

// Set by the watcher when it starts a pair, cleared by the thread that
// sounds it once both tones have ended.
std::atomic<bool> tonesSounding{false};

void SoundTones(void*) {
    DosBeep(HIGH_TONE_HZ, TONE_MS);
    DosBeep(LOW_TONE_HZ, TONE_MS);
    tonesSounding.store(false);
}

// The answer to a key other than Esc.  Without a thread for them the key
// gets no tones: they are a courtesy, the key reads are not.
void AnswerKey() {
    if (tonesSounding.exchange(true)) return;
    if (BeginThread(SoundTones, TONE_STACK_SIZE, nullptr) == -1) tonesSounding.store(false);
}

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
        AnswerKey();
    }
}
