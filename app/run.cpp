// The run sequence: banner, port argument, keyboard thread, signals, clock,
// one recording, closing line.  Only this file decides the exit code.
#include <climits>
#include <cstdio>

#include "app/app.h"
#include "clock/hrtimer.h"
#include "trace/capture.h"

namespace {

constexpr ULONG KEYBOARD_STACK_SIZE = 12288;
constexpr int EXIT_NO_KEYBOARD_THREAD = 1;
constexpr int EXIT_NO_TIMER = 5;

// SIGTERM and SIGHUP end a recording as Esc does; a one-byte lock-free
// store is all a signal handler may do here.
void RequestStop() {
    StopFlag.store('+');
}

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int PortIndexFromArgument(const char* argument) {
    const char* p = argument;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Digits beyond the range of an int saturate: such a number is never a
    // port number, so it selects COM1 like every other out-of-range value.
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    return (value >= 1 && value <= 8) ? static_cast<int>(value - 1) : 0;
}

int RunPelitrax(int argc, char** argv) {
    SetUpConsoleStreams();
    int portIndex = 0;
    std::printf("%s version %c.%c - %s\n", ProgramName, ProgramVersion[0], ProgramVersion[1],
                ProgramTitle);
    std::printf("%s\n\n", MakerNotice);
    if (argc > 1) portIndex = PortIndexFromArgument(argv[1]);

    // Installed before the keyboard thread touches the terminal, so that a
    // stop request at any point ends the run through the normal path, which
    // puts the terminal back.
    SetStopRequestHandler(RequestStop);

    int keyboardThread = BeginThread(KeyboardWatcher, KEYBOARD_STACK_SIZE, nullptr);
    if (keyboardThread == -1) {
        std::fprintf(stderr, "Keyboard thread could not be started, %s terminated\n", ProgramName);
        return EXIT_NO_KEYBOARD_THREAD;
    }
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 15, static_cast<ULONG>(keyboardThread));
    IgnoreInterruptSignals();

    TimerHandle = OpenTimer(&TimerCounter);
    if (TimerHandle == 0) {
        std::fprintf(stderr, "High Resolution timer (Timer0.Sys) not available\n");
        return EXIT_NO_TIMER;
    }

    RecordTrace(portIndex);

    DosClose(TimerHandle);
    std::printf("%s terminated.\n\n", ProgramName);
    return 0;
}
