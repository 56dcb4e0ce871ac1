// The process's signal dispositions, all of them; see signals.h.
//
// SIGTERM and SIGHUP are stop requests: their handler calls the run
// sequence's stop function.  SIGINT and SIGQUIT (Ctrl-C, Ctrl-\) are
// ignored during a recording.  Every other signal whose default would end
// the process, if still at its default once the terminal is in key mode, is
// guarded: the terminal goes back to the user's settings, then the default
// acts.  SIGCONT lets the terminal's key mode be taken again after a stop.
#include "platform/linux/signals.h"

#include <csignal>
#include <mutex>

#include "platform/osservices.h"

namespace {

std::mutex dispositionLock;

void (*stopRequestHandler)() = nullptr;
void (*restoreTerminal)() = nullptr;
void (*resumeTerminal)() = nullptr;

void OnContinueSignal(int) {
    if (resumeTerminal != nullptr) resumeTerminal();
}

void OnStopSignal(int) {
    if (stopRequestHandler != nullptr) stopRequestHandler();
}

// Signals whose default ends the process (SIGTERM, SIGHUP and SIGINT are
// usually the program's own by the time the mode is set, and keep their
// handlers).  Only a signal still at its default is taken over.
constexpr int endingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                                 SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,  SIGSYS};

void RestoreThenDefault(int number) {
    // The default is put back explicitly rather than left to SA_RESETHAND
    // alone (a sanitizer's own handler may stand in between), and acts on
    // the raised signal once the handler returns.
    restoreTerminal();
    struct sigaction fallBack = {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    ::sigaction(number, &fallBack, nullptr);
    ::raise(number);
}

}  // namespace

void GuardEndingSignals(void (*restore)()) {
    std::lock_guard<std::mutex> lock(dispositionLock);
    restoreTerminal = restore;
    for (int number : endingSignals) {
        struct sigaction present;
        if (::sigaction(number, nullptr, &present) != 0 || present.sa_handler != SIG_DFL ||
            (present.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        struct sigaction guard = {};
        guard.sa_handler = RestoreThenDefault;
        sigemptyset(&guard.sa_mask);
        guard.sa_flags = SA_RESETHAND;
        ::sigaction(number, &guard, nullptr);
    }
}

void OnContinue(void (*resume)()) {
    std::lock_guard<std::mutex> lock(dispositionLock);
    resumeTerminal = resume;
    struct sigaction resumed = {};
    resumed.sa_handler = OnContinueSignal;
    sigemptyset(&resumed.sa_mask);
    resumed.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &resumed, nullptr);
}

void IgnoreInterruptSignals() {
    std::lock_guard<std::mutex> lock(dispositionLock);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, nullptr);
    ::sigaction(SIGQUIT, &ignore, nullptr);  // Ctrl-\, the nearest thing to Ctrl-Break
}

void SetStopRequestHandler(void (*onStop)()) {
    std::lock_guard<std::mutex> lock(dispositionLock);
    stopRequestHandler = onStop;
    struct sigaction stop = {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a call that blocks when the request comes (the port's
    // poll(), a trace write that cannot go on) returns with EINTR, so the
    // capture loop sees the request within a pass and is never held in a
    // write for good.  The console streams retry their writes themselves
    // (console.cpp), so no message is cut short by the request.
    stop.sa_flags = 0;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);
}
