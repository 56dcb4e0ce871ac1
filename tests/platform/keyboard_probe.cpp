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
// After setting the mode it prints "ready RC" with KbdSetStatus's rc.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

int Background(char** argv) {
    pid_t job = ::fork();
    if (job < 0) return 125;
    if (job == 0) {
        ::setpgid(0, 0);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::setpgid(job, job);  // also here: the job is in its group before anyone looks
    std::printf("job %d\n", static_cast<int>(job));
    std::fflush(stdout);
    int status = 0;
    ::waitpid(job, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "keys") == 0) return ReadKeys(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "beep") == 0) return Beep();
    if (argc >= 3 && std::strcmp(argv[1], "background") == 0) return Background(argv + 2);
    std::fprintf(
        stderr,
        "usage: keyboard_probe keys return|exit5|wait | beep | background PROGRAM ARG...\n");
    return 2;
}
