// The run sequence: the command line, banner, keyboard thread, signals,
// clock, one recording, closing line.  Only this file decides the exit code.
#include <cstdio>

#include "app/app.h"
#include "app/options.h"
#include "clock/hrtimer.h"
#include "trace/capture.h"
#include "trace/tracefile.h"

namespace {

constexpr ULONG KEYBOARD_STACK_SIZE = 12288;
// No keyboard thread, a trace file kept by -n, or a recording that never
// began: the port, the input buffer or the trace file could not be set up.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_TIMER = 5;

// --help, --version and usage errors end the run before anything is
// announced or touched; the return value is the exit code, -1 to go on.
int AnswerWithoutRecording(const RunOptions& options) {
    switch (options.action) {
        case RunAction::Help:
            std::fputs(UsageText, stdout);
            return 0;
        case RunAction::Version:
            std::printf("%s version %c.%c\n", ProgramName, ProgramVersion[0], ProgramVersion[1]);
            return 0;
        case RunAction::UsageError:
            std::fprintf(stderr, "pelitrax: %s\n%s", options.problem, UsageText);
            return EXIT_USAGE;
        case RunAction::Record:
            break;
    }
    return -1;
}

// A number outside 1 to 8 records from COM1, as it always has; but COM1
// may lead to a device the user never meant (the console, on many
// machines), so the run says which.
void NoteOutOfRangePort(const RunOptions& options) {
    const char* argument = options.portArgument;
    char device[DEVICE_NAME_SIZE];
    if (ComDevicePath(0, device, sizeof device)) {
        std::fprintf(stderr, "pelitrax: %s is not a port number 1 to 8: using COM1 (%s)\n",
                     argument, device);
    } else {  // a mapping too long for any path: its open will say so
        std::fprintf(stderr, "pelitrax: %s is not a port number 1 to 8: using COM1\n", argument);
    }
}

}  // namespace

int RunPelitrax(int argc, char** argv) {
    SetUpConsoleStreams();
    RunOptions options;
    ParseArguments(argc, argv, &options);
    int answered = AnswerWithoutRecording(options);
    if (answered >= 0) return answered;

    std::printf("%s version %c.%c - %s\n", ProgramName, ProgramVersion[0], ProgramVersion[1],
                ProgramTitle);
    std::printf("%s\n\n", MakerNotice);
    if (options.portNumberOutOfRange) NoteOutOfRangePort(options);
    RecordingSettings recording = {options.portIndex, options.portPath, options.traceName,
                                   !options.noClobber, !options.quiet};

    // -n keeps an existing trace file: refused before the keyboard or the
    // port is touched.
    if (options.noClobber && TraceFileExists(options.traceName)) {
        char name[TRACE_NAME_SIZE];
        TraceFileName(options.traceName, name, sizeof name);
        std::fprintf(stderr, "%s: file exists, not replaced (-n)\n", name);
        return EXIT_REFUSED;
    }

    // SIGTERM and SIGHUP end a recording as Esc does.  Installed before the
    // keyboard thread touches the terminal, so that a stop request at any
    // point ends the run through the normal path, which puts the terminal
    // back.
    SetStopRequestHandler(RequestStop);

    int keyboardThread = BeginThread(KeyboardWatcher, KEYBOARD_STACK_SIZE, nullptr);
    if (keyboardThread == -1) {
        std::fprintf(stderr, "Keyboard thread could not be started, %s terminated\n", ProgramName);
        return EXIT_REFUSED;
    }
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 15, static_cast<ULONG>(keyboardThread));
    IgnoreInterruptSignals();

    TimerHandle = OpenTimer(&TimerCounter);
    if (TimerHandle == 0) {
        std::fprintf(stderr, "High Resolution timer (Timer0.Sys) not available\n");
        return EXIT_NO_TIMER;
    }

    // A recording that never began ends as one that did, with the closing
    // line after its message, but is no success.
    bool recorded = RecordTrace(recording);

    DosClose(TimerHandle);
    std::printf("%s terminated.\n\n", ProgramName);
    return recorded ? 0 : EXIT_REFUSED;
}
