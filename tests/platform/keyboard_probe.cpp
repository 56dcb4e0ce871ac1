// keyboard_probe: a stand-in for the recorder's keyboard thread, run by the
// keyboard tests with a pseudo-terminal or a pipe as standard input.
//
//   keyboard_probe keys END   ASCII mode, then one line per key on stdout
//                             ("key CC SS FF": character code, scan code,
//                             status, in hex) until Esc or a failed read
//                             ("end RC"); END says how the process then
//                             ends: "return" from main, "exit5" by exit(5),
//                             "wait" blocks until a signal ends it.
//   keyboard_probe beep       two tones, then "beeped MS" (how long they
//                             took).
//   keyboard_probe background PROGRAM ARG...
//                             a stand-in for an interactive shell that
//                             starts PROGRAM as a background job: PROGRAM
//                             runs in a process group of its own while the
//                             probe keeps the terminal's foreground; prints
//                             "job PID", then ends with PROGRAM's status.
//                             Job control as a shell does it: SIGUSR1 is
//                             `fg` (the job's group becomes the terminal's
//                             foreground, then SIGCONT as in dash; prints
//                             "fg"),
//                             SIGUSR2 is Ctrl-Z then `bg` (SIGSTOP; once the
//                             job has stopped the probe takes the terminal
//                             back with the settings it found at the start,
//                             then SIGCONT; prints "bg").  When the job ends
//                             the terminal's foreground is the probe's
//                             again; the settings stay as the job left them.
//   keyboard_probe background-nocont PROGRAM ARG...
//                             the same, but `fg` sends no SIGCONT to a job
//                             that runs, as in bash.
// After setting the mode it prints "ready RC" with KbdSetStatus's rc.
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/osservices.h"

namespace {

int ReadKeys(const char* end) {
    KBDINFO status = {};
    status.cb = sizeof status;
    KbdGetStatus(&status, 0);
    status.fsMask = KEYBOARD_ASCII_MODE;
    std::printf("ready %u\n", static_cast<unsigned>(KbdSetStatus(&status, 0)));
    std::fflush(stdout);
    for (;;) {
        KBDKEYINFO key;
        USHORT rc = KbdCharIn(&key, IO_WAIT, 0);
        if (rc != 0) {
            std::printf("end %u\n", static_cast<unsigned>(rc));
            break;
        }
        std::printf("key %02x %02x %02x\n", key.chChar, key.chScan, key.fbStatus);
        std::fflush(stdout);
        if (key.chChar == 0x1B) break;
    }
    std::fflush(stdout);
    if (std::strcmp(end, "exit5") == 0) std::exit(5);
    if (std::strcmp(end, "wait") == 0) {
        for (;;) ::pause();
    }
    return 0;
}

int Beep() {
    auto start = std::chrono::steady_clock::now();
    DosBeep(800, 50);
    DosBeep(400, 50);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("beeped %lld\n", static_cast<long long>(took.count()));
    return 0;
}

pid_t job = -1;                          // the background job, once forked
bool continueOnForeground = true;        // `fg` sends SIGCONT also to a job that runs
volatile sig_atomic_t toBackground = 0;  // a stop was asked for to continue in the background

void Say(const char* line, size_t length) {
    ssize_t written = ::write(STDOUT_FILENO, line, length);
    (void)written;
}

// `fg`: the job's group gets the terminal, then SIGCONT.
void BringToForeground(int) {
    if (job <= 0) return;  // never kill(0 or -1, ...)
    ::tcsetpgrp(STDIN_FILENO, job);
    if (continueOnForeground) ::kill(job, SIGCONT);
    Say("fg\n", 3);
}

// Ctrl-Z: the job stops; the rest of `bg` follows once it has.
void StopForBackground(int) {
    if (job <= 0) return;
    toBackground = 1;
    ::kill(job, SIGSTOP);
}

int Background(char** argv) {
    // A shell ignores SIGTTOU: it hands the terminal's foreground around
    // from the background too.
    ::signal(SIGTTOU, SIG_IGN);
    termios shellSettings;
    bool haveSettings = ::tcgetattr(STDIN_FILENO, &shellSettings) == 0;
    std::fflush(stdout);
    job = ::fork();
    if (job < 0) return 125;
    if (job == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_DFL);  // an ignored signal stays ignored across exec
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::setpgid(job, job);  // also here: the job is in its group before anyone looks
    struct sigaction ask = {};
    sigemptyset(&ask.sa_mask);
    ask.sa_handler = BringToForeground;
    ::sigaction(SIGUSR1, &ask, nullptr);
    ask.sa_handler = StopForBackground;
    ::sigaction(SIGUSR2, &ask, nullptr);
    std::printf("job %d\n", static_cast<int>(job));
    std::fflush(stdout);
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(job, &status, WUNTRACED);
        if (got < 0 && errno == EINTR) continue;
        if (got != job) return 125;
        if (!WIFSTOPPED(status)) break;
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        if (haveSettings) ::tcsetattr(STDIN_FILENO, TCSANOW, &shellSettings);
        if (toBackground) {
            toBackground = 0;
            ::kill(job, SIGCONT);
            Say("bg\n", 3);
        }
    }
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "keys") == 0) return ReadKeys(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "beep") == 0) return Beep();
    if (argc >= 3 && std::strcmp(argv[1], "background") == 0) return Background(argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "background-nocont") == 0) {
        continueOnForeground = false;
        return Background(argv + 2);
    }
    std::fprintf(stderr,
                 "usage: keyboard_probe keys return|exit5|wait | beep |"
                 " background|background-nocont PROGRAM ARG...\n");
    return 2;
}
