// The keyboard services of the Linux layer with a pseudo-terminal or a pipe
// as standard input, through keyboard_probe (and once through the recorder
// itself): keys and escape sequences as key events, the terminal's mode
// while keys are read, and the user's settings back after every way the
// process ends.  Also the tones' duration and where they go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Generous: only a broken program takes this long for one line.
constexpr auto LINE_TIMEOUT = 10s;

// A program with a pipe as its standard output, read line by line.
struct Child {
    support::Pipe out;
    support::Child process;
    support::LineReader lines{out.read};
};

// Starts `argv` with `input` as standard input, in a session of its own;
// with `controlling`, `input` becomes its controlling terminal (and the
// tones' way out).
void Spawn(Child& child, std::vector<std::string> argv, int input, bool controlling,
           const std::string& comDevice = "", const std::string& cwd = "") {
    support::ChildLaunch launch;
    launch.argv = std::move(argv);
    if (!comDevice.empty()) launch.env = {"PELITRAX_COM1=" + comDevice};
    launch.cwd = cwd;
    launch.in = input;
    launch.out = child.out.write;
    launch.ownSession = true;
    launch.controllingTerminal = controlling;
    ASSERT_TRUE(child.process.Start(launch));
    child.out.CloseWrite();
}

// The next line the child writes, without its line break; "" after the
// time-out or at the end of its output.
std::string ReadLine(Child& child, std::chrono::milliseconds limit = LINE_TIMEOUT) {
    return child.lines.Next(limit);
}

// The child's exit status (128 + signal); kills it if it has not ended in
// time.
int WaitFor(Child& child, std::chrono::seconds patience = 20s) {
    return child.process.Finish(patience);
}

// The state letter of a process (R, S, T, ...), or 0 once it is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Waits (at most 10 s) for the recorder's trace header: recording has begun.
bool WaitForTraceHeader(const std::string& trace) {
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    struct stat info = {};
    while (std::chrono::steady_clock::now() < giveUp) {
        if (stat(trace.c_str(), &info) == 0 && info.st_size >= 7) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag || std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0 ||
        cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
        return ::testing::AssertionFailure()
               << std::hex << "lflag " << a.c_lflag << " vs " << b.c_lflag << ", iflag "
               << a.c_iflag << " vs " << b.c_iflag;
    }
    return ::testing::AssertionSuccess();
}

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(terminal.master, 0);
        // A user's terminal: line editing, echo, signals, flow control.
        termios user;
        ASSERT_EQ(tcgetattr(slave, &user), 0);
        user.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        user.c_iflag |= IXON | ICRNL;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &user), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
    }

    // Starts the probe reading keys and checks the mode it set.
    void StartProbe(const char* end) {
        ASSERT_NO_FATAL_FAILURE(Spawn(child, {KEYBOARD_PROBE_BIN, "keys", end}, slave, true));
        ASSERT_EQ(ReadLine(child), "ready 0");
        termios keys;
        ASSERT_EQ(tcgetattr(slave, &keys), 0);
        EXPECT_EQ(keys.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(keys.c_iflag & IXON, 0u);
    }

    // Waits (at most 10 s) until the terminal is in key mode (`keys`) or
    // back in line mode; whether it got there.
    bool WaitForKeyMode(bool keys) {
        auto giveUp = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            termios present;
            bool inKeyMode = tcgetattr(slave, &present) == 0 && (present.c_lflag & ICANON) == 0;
            if (inKeyMode == keys) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    void ExpectSettingsBack() {
        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(SameSettings(after, before));
    }

    support::PtyPair terminal;
    int& master = terminal.master;
    int& slave = terminal.slave;
    termios before;
    Child child;
};

struct TypedKey {
    const char* what;
    const char* bytes;
    const char* line;  // the probe's report
};

TEST_F(TerminalTest, EachSequenceIsOneKey) {
    const TypedKey keys[] = {
        {"Up", "\x1b[A", "key e0 48 40"},
        {"Left", "\x1b[D", "key e0 4b 40"},
        {"Up in application mode", "\x1bOA", "key e0 48 40"},
        {"Ctrl+Right", "\x1b[1;5C", "key e0 4d 40"},
        {"Delete", "\x1b[3~", "key e0 53 40"},
        {"F1", "\x1bOP", "key 00 3b 40"},
        {"F1 on the Linux console", "\x1b[[A", "key 00 3b 40"},
        {"F5", "\x1b[15~", "key 00 3f 40"},
        {"F12", "\x1b[24~", "key 00 86 40"},
        {"Alt+a",
         "\x1b"
         "a",
         "key 00 1e 40"},
        {"Alt+Up, rxvt style", "\x1b\x1b[A", "key e0 48 40"},
        {"Ctrl-C is a key", "\x03", "key 03 00 40"},
        {"Ctrl-S is a key", "\x13", "key 13 00 40"},
        {"a letter", "x", "key 78 00 40"},
        {"Enter", "\r", "key 0a 00 40"},
        {"a UTF-8 letter", "\xc3\xa4", "key e4 00 40"},
    };
    ASSERT_NO_FATAL_FAILURE(StartProbe("return"));
    for (const TypedKey& key : keys) {
        Send(master, key.bytes);
        EXPECT_EQ(ReadLine(child), key.line) << key.what;
    }
    // A lone ESC: nothing follows within the gap, so it is Esc.
    Send(master, "\x1b");
    EXPECT_EQ(ReadLine(child), "key 1b 01 40");
    EXPECT_EQ(WaitFor(child), 0);

    struct pollfd echo = {master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0) << "keys were echoed";
    ExpectSettingsBack();
}

// Every way the process may end puts the user's settings back.
struct Ending {
    const char* what;
    const char* probeEnd;
    int signal;  // sent while the probe waits; 0: Esc ends the reading
    int exitCode;
};

class TerminalEndingTest : public TerminalTest, public ::testing::WithParamInterface<Ending> {};

void PrintTo(const Ending& row, std::ostream* out) {
    *out << row.what;
}

TEST_P(TerminalEndingTest, SettingsAreBackAfterwards) {
    const Ending& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartProbe(row.probeEnd));
    if (row.signal != 0) {
        child.process.Signal(row.signal);
    } else {
        Send(master, "\x1b");
        EXPECT_EQ(ReadLine(child), "key 1b 01 40");
    }
    int status = WaitFor(child);
    if (row.signal != 0) {
        EXPECT_EQ(status, 128 + row.signal) << "the default still acts after the guard";
    } else {
        EXPECT_EQ(status, row.exitCode);
    }
    ExpectSettingsBack();
}

// A parameter row's test name: its `what`.
constexpr auto RowName = [](const auto& row) { return std::string(row.param.what); };

INSTANTIATE_TEST_SUITE_P(Endings, TerminalEndingTest,
                         ::testing::Values(Ending{"ReturnFromMain", "return", 0, 0},
                                           Ending{"Exit5", "exit5", 0, 5},
                                           Ending{"Terminated", "wait", SIGTERM, 0},
                                           Ending{"BrokenPipe", "wait", SIGPIPE, 0},
                                           Ending{"User1", "wait", SIGUSR1, 0}),
                         RowName);

// The recorder itself, on a port nobody drives: the keyboard thread sets the
// mode while the main thread runs; Esc (or, should recording not have
// begun, the end of the run) gives the settings back.
TEST_F(TerminalTest, RecorderGivesTheTerminalBack) {
    support::PtyPair port;
    support::TempDir dir("pelitrax-kbd");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_NO_FATAL_FAILURE(
        Spawn(child, {PELITRAX_BIN, "1"}, slave, true, port.slavePath, dir.path));

    // Its output is block-buffered into the pipe, so the mode itself says
    // when the keyboard thread is reading keys; the run may end before.
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    bool reading = false;
    while (!reading && std::chrono::steady_clock::now() < giveUp && child.process.Running()) {
        termios present;
        reading = tcgetattr(slave, &present) == 0 && (present.c_lflag & ICANON) == 0;
        std::this_thread::sleep_for(5ms);
    }
    if (reading) Send(master, "\x1b");
    const int status = WaitFor(child);
    // A recording that began ends with 0 on Esc.  Where the port cannot be
    // programmed (qemu-user answers the termios2 requests with ENOSYS) none
    // begins, no trace is written, and the run ends with 1.
    struct stat trace = {};
    const bool began = stat((dir / "Pelitrax.TRC").c_str(), &trace) == 0;
    EXPECT_EQ(status, began ? 0 : 1);
    ExpectSettingsBack();
}

// `kill -STOP` the recorder, the shell puts its settings back (line
// editing, echo), `fg`: continued as the terminal's foreground job, the
// recorder takes its key mode again, and Esc ends it.
TEST_F(TerminalTest, ARecorderStoppedAndContinuedTakesItsKeyModeAgain) {
    support::PtyPair port;
    support::TempDir dir("pelitrax-kbd");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_NO_FATAL_FAILURE(
        Spawn(child, {PELITRAX_BIN, "1"}, slave, true, port.slavePath, dir.path));
    ASSERT_TRUE(WaitForKeyMode(true)) << "no key mode at the start";
    ASSERT_TRUE(WaitForTraceHeader(dir / "Pelitrax.TRC"));

    pid_t recorder = child.process.Pid();
    ASSERT_GT(recorder, 0);  // never kill(-1, ...): that would reach every process of the user
    child.process.Signal(SIGSTOP);
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp && ProcessState(recorder) != 'T') {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(ProcessState(recorder), 'T');
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);  // what the shell does
    child.process.Signal(SIGCONT);
    EXPECT_TRUE(WaitForKeyMode(true)) << "key mode not taken again";

    Send(master, "\x1b");
    EXPECT_EQ(WaitFor(child), 0);
    struct pollfd echo = {master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0) << "the Esc was echoed";
    ExpectSettingsBack();
}

// Reads the child's lines until `wanted`; whether it came before the
// time-out.  The lines read go to `out`.
bool ReadThrough(Child& child, const std::string& wanted, std::string* out = nullptr) {
    auto giveUp = std::chrono::steady_clock::now() + LINE_TIMEOUT;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::string line = ReadLine(child, 1s);
        if (out != nullptr) *out += line + "\n";
        if (line == wanted) return true;
    }
    return false;
}

// Bytes typed on the terminal that no one has read yet (whole lines, as
// the terminal is in line mode).
int Unread(int terminal) {
    int waiting = -1;
    return ioctl(terminal, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Throws away what the terminal echoed so far.
void DrainEcho(int master) {
    char echoed[256];
    struct pollfd echo = {master, POLLIN, 0};
    while (poll(&echo, 1, 0) == 1 && read(master, echoed, sizeof echoed) > 0) {
    }
}

// The recorder as a job of a shell: the probe stands in for the shell, leads
// the terminal's session and keeps its foreground, while the recorder runs
// on a port nobody drives in a process group of its own (not orphaned, as
// under a shell).
class JobTest : public TerminalTest {
  protected:
    // Starts the recorder in the background and waits until recording has
    // begun (the trace holds its header: a stopped process would never get
    // there).  `shellMode` is the probe's "background" (its `fg` sends
    // SIGCONT, as dash's does) or "background-nocont" (no signal for a job
    // that runs, as in bash).
    void StartInBackground(const char* shellMode = "background") {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_NO_FATAL_FAILURE(Spawn(child, {KEYBOARD_PROBE_BIN, shellMode, PELITRAX_BIN, "1"},
                                      slave, true, port.slavePath, dir.path));
        shell = child.process.Pid();
        std::string jobLine = ReadLine(child);
        ASSERT_EQ(jobLine.rfind("job ", 0), 0u) << jobLine;
        recorder = static_cast<pid_t>(std::atoi(jobLine.c_str() + 4));
        // kill(0 or -1, ...) would reach far more than one process
        ASSERT_GT(recorder, 0);
        ASSERT_GT(shell, 0);
        ASSERT_TRUE(WaitForTraceHeader(dir / "Pelitrax.TRC"));
    }

    // A line typed while the recorder is in the background is the shell's:
    // the recorder leaves it unread, and the shell takes it (thrown away
    // here).
    void TypeForTheShell(const std::string& typed) {
        Send(master, typed);
        std::this_thread::sleep_for(200ms);  // a chance to take what it must not take
        EXPECT_EQ(Unread(slave), static_cast<int>(typed.size())) << "the recorder read keys";
        ASSERT_EQ(tcflush(slave, TCIFLUSH), 0);
        DrainEcho(master);
    }

    // The recorder prints its summary and ends, and with it the shell (with
    // the recorder's status).
    void ExpectSummaryAndEnd() {
        std::string out;
        EXPECT_TRUE(ReadThrough(child, "Pelitrax terminated.", &out)) << out;
        int status = WaitFor(child, 10s);
        // The shell killed for not ending: its job outlives it (a stopped one
        // keeps SIGTERM until it goes on).
        if (status == -1) ::kill(recorder, SIGKILL);
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find("Recordingtime "), std::string::npos) << out;
    }

    // The shell's `fg`; then an Esc must end the recorder with its summary,
    // nothing echoed and the settings back.
    void ForegroundThenEsc() {
        ::kill(shell, SIGUSR1);
        ASSERT_TRUE(ReadThrough(child, "fg"));
        ASSERT_TRUE(WaitForKeyMode(true)) << "no key mode after fg";
        Send(master, "\x1b");
        ExpectSummaryAndEnd();
        struct pollfd echo = {master, POLLIN, 0};
        EXPECT_EQ(poll(&echo, 1, 0), 0) << "the Esc was echoed";
        ExpectSettingsBack();
    }

    support::PtyPair port;
    support::TempDir dir{"pelitrax-kbd"};
    pid_t shell = -1;
    pid_t recorder = -1;
};

// `pelitrax 1 &` from an interactive shell: standard input is the
// controlling terminal, but the shell's foreground job owns it.  Touching
// it would stop the recorder (SIGTTOU, SIGTTIN); instead it records without
// reading keys, and SIGTERM ends it with its summary.  A line typed
// meanwhile is the shell's: the recorder leaves it unread.
TEST_F(JobTest, ARecorderInTheBackgroundLeavesTheTerminalAlone) {
    ASSERT_NO_FATAL_FAILURE(StartInBackground());
    const std::string typed = "ab\x1b\n";
    Send(master, typed);
    std::this_thread::sleep_for(200ms);  // a chance to take what it must not take
    ::kill(recorder, SIGTERM);
    ExpectSummaryAndEnd();
    EXPECT_EQ(Unread(slave), static_cast<int>(typed.size())) << "the recorder read keys";
    ExpectSettingsBack();
}

struct Shell {
    const char* what;
    const char* probeMode;  // see JobTest::StartInBackground
};

class ForegroundTest : public JobTest, public ::testing::WithParamInterface<Shell> {};

void PrintTo(const Shell& row, std::ostream* out) {
    *out << row.what;
}

// `pelitrax 1 &`, then `fg`, whether the shell sends SIGCONT with it or
// not: the recorder takes the terminal, reads keys, and Esc ends it with
// its summary and the terminal's settings back.
TEST_P(ForegroundTest, ARecorderBroughtToTheForegroundTakesTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(StartInBackground(GetParam().probeMode));
    ASSERT_NO_FATAL_FAILURE(TypeForTheShell("ab\x1b\n"));
    ASSERT_NO_FATAL_FAILURE(ForegroundThenEsc());
}

INSTANTIATE_TEST_SUITE_P(Shells, ForegroundTest,
                         ::testing::Values(Shell{"FgWithSigcont", "background"},
                                           Shell{"FgWithoutSigcont", "background-nocont"}),
                         RowName);

// In the foreground, then stopped and continued in the background (Ctrl-Z,
// `bg`): the shell's settings stay, the recorder goes on recording without
// reading keys, and a second `fg` gives it the terminal and its keys again.
TEST_F(JobTest, ARecorderSentToTheBackgroundAgainGivesTheTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(StartInBackground());
    ::kill(shell, SIGUSR1);
    ASSERT_TRUE(ReadThrough(child, "fg"));
    ASSERT_TRUE(WaitForKeyMode(true)) << "no key mode after fg";

    ::kill(shell, SIGUSR2);
    ASSERT_TRUE(ReadThrough(child, "bg"));
    ASSERT_NO_FATAL_FAILURE(TypeForTheShell("cd\n"));
    EXPECT_NE(ProcessState(recorder), 'T') << "stopped in the background";
    ExpectSettingsBack();

    ASSERT_NO_FATAL_FAILURE(ForegroundThenEsc());
}

// ---- Standard input that is not a terminal ---------------------------------

std::vector<std::string> KeysFromPipe(const std::string& bytes, bool keepOpen) {
    support::Pipe keys;
    Child probe;
    Spawn(probe, {KEYBOARD_PROBE_BIN, "keys", "return"}, keys.read, false);
    keys.CloseRead();
    Send(keys.write, bytes);
    if (!keepOpen) keys.CloseWrite();
    std::vector<std::string> lines;
    for (std::string line = ReadLine(probe); !line.empty(); line = ReadLine(probe)) {
        lines.push_back(line);
    }
    keys.CloseWrite();
    EXPECT_EQ(WaitFor(probe), 0);
    return lines;
}

// No key of a pipe sends a sequence: every ESC is the Esc key at once (the
// probe stops at Esc), even with the bytes of an arrow key behind it.
TEST(PipeKeys, EveryEscOfAPipeIsTheEscKey) {
    EXPECT_EQ(KeysFromPipe("a\x1b[Ab", false),
              (std::vector<std::string>{"ready 0", "key 61 00 40", "key 1b 01 40"}));
    EXPECT_EQ(KeysFromPipe("\x1b\n", false), (std::vector<std::string>{"ready 0", "key 1b 01 40"}));
    EXPECT_EQ(KeysFromPipe("\x1b", true), (std::vector<std::string>{"ready 0", "key 1b 01 40"}));
}

TEST(PipeKeys, EndOfInputIsAFailedRead) {
    std::vector<std::string> lines = KeysFromPipe("ab", false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "key 61 00 40");
    EXPECT_EQ(lines[2], "key 62 00 40");
    EXPECT_EQ(lines[3].rfind("end ", 0), 0u);
    EXPECT_NE(lines[3], "end 0");

    Child probe;
    ASSERT_NO_FATAL_FAILURE(Spawn(probe, {KEYBOARD_PROBE_BIN, "keys", "return"}, -1, false));
    EXPECT_EQ(ReadLine(probe), "ready 0");
    std::string end = ReadLine(probe);
    EXPECT_EQ(end.rfind("end ", 0), 0u);
    EXPECT_NE(end, "end 0");
    EXPECT_EQ(WaitFor(probe), 0);
}

// ---- Tones -------------------------------------------------------------------

long BeepMs(const std::string& line) {
    EXPECT_EQ(line.rfind("beeped ", 0), 0u) << line;
    return line.size() > 7 ? std::atol(line.c_str() + 7) : -1;
}

// A pseudo-terminal is no virtual console: each tone is a bell on it.
TEST_F(TerminalTest, TonesRingTheControllingTerminalAndLastTheirDuration) {
    ASSERT_NO_FATAL_FAILURE(Spawn(child, {KEYBOARD_PROBE_BIN, "beep"}, slave, true));
    long took = BeepMs(ReadLine(child));
    EXPECT_GE(took, 99);  // 2 x 50 ms, the clock read in whole milliseconds
    EXPECT_LT(took, 10000);
    EXPECT_EQ(WaitFor(child), 0);
    char rung[8];
    ssize_t got = read(master, rung, sizeof rung);
    EXPECT_EQ(std::string(rung, got > 0 ? static_cast<size_t>(got) : 0), "\a\a");
}

TEST(Tones, WithoutATerminalThereIsSilenceOfTheSameLength) {
    Child probe;
    ASSERT_NO_FATAL_FAILURE(Spawn(probe, {KEYBOARD_PROBE_BIN, "beep"}, -1, false));
    long took = BeepMs(ReadLine(probe));
    EXPECT_GE(took, 99);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(WaitFor(probe), 0);
}

}  // namespace
