// The recorder as a user runs it: build/pelitrax in a temporary directory,
// its COM port a pseudo-terminal (PELITRAX_COMn), its keyboard a pipe, and
// the trace file read back byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

namespace {

using namespace std::chrono_literals;
using support::Bytes;
using support::Contents;
using support::PacketRecords;

Bytes Burst(size_t n, std::uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (i % 3 == 0) ? 0x00 : static_cast<std::uint8_t>(first + i);
    return b;
}

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_GE(port.master, 0);
        port.CloseSlave();
    }

    void TearDown() override {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
    }

    // Starts the recorder with one argument, PELITRAX_COMn naming `device`.
    void Start(const char* argument, int comNumber, const std::string& device) {
        StartWith({argument}, comNumber, device);
    }

    // The same with any arguments; standard error goes to `stderrFd` (a pty
    // slave, say) when it is given, else to stderr.txt.
    void StartWith(const std::vector<std::string>& args, int comNumber, const std::string& device,
                   int stderrFd = -1) {
        if (keys.read < 0) keys.Open();  // a second run in the same test
        outFd = support::OutputFile(dir / "stdout.txt");
        errFd = stderrFd >= 0 ? -1 : support::OutputFile(dir / "stderr.txt");
        support::ChildLaunch launch =
            support::RecorderLaunch(PELITRAX_BIN, "", comNumber, device, dir.path, keys.read, outFd,
                                    stderrFd >= 0 ? stderrFd : errFd);
        launch.argv = {PELITRAX_BIN};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        ASSERT_TRUE(recorder.Start(launch));
        keys.CloseRead();
    }

    // COM1 with standard error on `terminal`, recording once its header is there.
    void StartOnTerminal(support::PtyPair& terminal) {
        ASSERT_GE(terminal.slave, 0);
        StartWith({"1"}, 1, port.slavePath, terminal.slave);
        terminal.CloseSlave();
        WaitForHeader();
    }

    // The recorder flushes the port during set-up, so the line is driven
    // only once the trace file holds its header.
    void WaitForHeader(const std::string& name = "Pelitrax.TRC") {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        struct stat info;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stat((dir / name).c_str(), &info) == 0 && info.st_size >= 7) return;
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "no trace header; stdout: " << Out();
    }

    void Send(const Bytes& chars) {
        ASSERT_EQ(write(port.master, chars.data(), chars.size()),
                  static_cast<ssize_t>(chars.size()));
    }

    void Key(const char* bytes) {
        ASSERT_EQ(write(keys.write, bytes, std::strlen(bytes)),
                  static_cast<ssize_t>(std::strlen(bytes)));
    }

    // The exit status, or -1 if the recorder is still running after `limit`.
    int WaitForExit(std::chrono::milliseconds limit = 10s) { return recorder.WaitFor(limit); }

    std::string Out() const { return Contents(dir / "stdout.txt"); }
    std::string Err() const { return Contents(dir / "stderr.txt"); }
    std::string Trace() const { return Contents(dir / "Pelitrax.TRC"); }

    support::TempDir dir{"pelitrax-e2e"};
    support::PtyPair port;
    support::Pipe keys;
    support::Child recorder;
    int outFd = -1;
    int errFd = -1;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(RecorderTest, ATypicalRunFromCom2) {
    Start("2", 2, port.slavePath);
    WaitForHeader();
    Bytes first = Burst(40, 0x10), second = Burst(18, 0x40);
    Send(first);
    std::this_thread::sleep_for(100ms);  // far beyond the 10 ms read time-out
    Send(second);
    std::this_thread::sleep_for(100ms);
    Key("\x1b");
    ASSERT_EQ(WaitForExit(), 0) << Out() << Err();

    std::string out = Out();
    EXPECT_EQ(out.rfind("Pelitrax version 0.4 - ", 0), 0u) << out;
    EXPECT_NE(out.find("Hit 'Esc'-key to terminate trace recording\n\n"), std::string::npos);
    EXPECT_NE(out.find("Using port COM2\n\nData collection started\n"), std::string::npos);
    EXPECT_NE(out.find("58 bytes read, 58 bytes recorded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 receive errors"), std::string::npos) << out;
    EXPECT_NE(out.find("4 packets, average "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 22), "Pelitrax terminated.\n\n") << out;
    EXPECT_EQ(Err(), "");

    auto records = PacketRecords(Trace());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].chars, Bytes(first.begin(), first.begin() + 18));
    EXPECT_EQ(records[1].chars, Bytes(first.begin() + 18, first.begin() + 36));
    EXPECT_EQ(records[2].chars, Bytes(first.begin() + 36, first.end()));
    EXPECT_EQ(records[3].chars, second);
    // Stamps: in order, the remainder after at least the read time-out, the
    // second burst about 100 ms after the first (a loaded machine may add).
    EXPECT_LE(records[0].time, records[1].time);
    EXPECT_GE(records[2].time, records[1].time + 9);
    EXPECT_GE(records[3].time, records[0].time + 90);
    EXPECT_LT(records[3].time, records[0].time + 2000);
}

TEST_F(RecorderTest, APortThatCannotBeOpenedLeavesTheOldTraceAlone) {
    std::ofstream(dir / "Pelitrax.TRC") << "old trace";
    Start("1", 1, dir / "no-such-port");
    ASSERT_EQ(WaitForExit(), 1) << "no recording is no success";
    std::string out = Out();
    EXPECT_NE(out.find("COM1: DosOpen: rc=2\nPelitrax terminated.\n\n"), std::string::npos) << out;
    EXPECT_EQ(Trace(), "old trace");
    struct stat info;
    EXPECT_NE(stat((dir / "no-such-port").c_str(), &info), 0) << "nothing created for a port";
}

// `ln -s ~/precious.txt Pelitrax.TRC` or `mkfifo Pelitrax.TRC`: the
// recorder refuses the name before it opens the port, and leaves the link,
// its target and the FIFO as they were.
TEST_F(RecorderTest, ATraceNameThatIsNoRegularFileIsRefusedBeforeThePort) {
    std::string precious = dir / "precious.txt";
    std::string trace = dir / "Pelitrax.TRC";
    struct Case {
        const char* what;
        bool fifo;
        std::string target;
    } cases[] = {
        {"a link to a file of the user's", false, precious},
        {"a dangling link", false, dir / "gone"},
        {"a FIFO", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(precious) << "keep me";
        unlink(trace.c_str());
        if (c.fifo) {
            ASSERT_EQ(mkfifo(trace.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(symlink(c.target.c_str(), trace.c_str()), 0);
        }
        Start("1", 1, port.slavePath);
        ASSERT_EQ(WaitForExit(), 1) << Out();
        std::string out = Out();
        EXPECT_NE(out.find("Pelitrax.TRC: not a regular file (a symbolic link, a FIFO or a "
                           "device): no trace recorded\n"),
                  std::string::npos)
            << out;
        ASSERT_GE(out.size(), 22u) << out;
        EXPECT_EQ(out.substr(out.size() - 22), "Pelitrax terminated.\n\n") << out;
        EXPECT_EQ(out.find("Using port"), std::string::npos) << "the port is not opened";
        EXPECT_EQ(Contents(precious), "keep me");
        struct stat info;
        ASSERT_EQ(lstat(trace.c_str(), &info), 0);
        EXPECT_TRUE(c.fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
        EXPECT_NE(access((dir / "gone").c_str(), F_OK), 0);
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
}

TEST_F(RecorderTest, APortThatGoesAwayEndsTheRecordingOnce) {
    Start("3", 3, port.slavePath);
    WaitForHeader();
    Send(Burst(20, 1));
    std::this_thread::sleep_for(100ms);
    port.CloseMaster();  // what unplugging an adapter looks like
    ASSERT_EQ(WaitForExit(), 0) << Out();
    std::string out = Out();
    EXPECT_EQ(Occurrences(out, ": DosRead: rc="), 1u) << out;
    EXPECT_NE(out.find("20 bytes read, 20 bytes recorded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Pelitrax terminated.\n\n"), std::string::npos);
}

TEST_F(RecorderTest, SigtermEndsWithTheSummarySigintIsIgnored) {
    Start("1", 1, port.slavePath);
    WaitForHeader();
    Send(Burst(18, 1));
    std::this_thread::sleep_for(50ms);
    recorder.Signal(SIGINT);
    recorder.Signal(SIGQUIT);
    ASSERT_EQ(WaitForExit(300ms), -1) << "Ctrl-C and Ctrl-\\ do not end a recording";
    recorder.Signal(SIGTERM);
    ASSERT_EQ(WaitForExit(), 0) << Out();
    std::string out = Out();
    EXPECT_NE(out.find("18 bytes read, 18 bytes recorded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Pelitrax terminated.\n\n"), std::string::npos);
}

// Esc or SIGTERM a few milliseconds after a burst, within the read
// time-out that would close it: the burst's end is in the trace all the
// same.  (A stop that comes later than meant, on a busy machine, finds the
// burst cut already: the test can then pass without the stop having raced
// the time-out, never fail because of it.)
TEST_F(RecorderTest, AStopRightAfterABurstKeepsTheBurst) {
    struct Case {
        bool signal;  // SIGTERM, else Esc from the keyboard pipe
        int delayMs;
    } cases[] = {{false, 2}, {false, 5}, {true, 2}, {true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.signal ? "SIGTERM" : "Esc") + " after " +
                     std::to_string(c.delayMs) + " ms");
        unlink((dir / "Pelitrax.TRC").c_str());  // the header to wait for is the new one
        Start("1", 1, port.slavePath);
        WaitForHeader();
        Bytes burst = Burst(5, 0x20);
        Send(burst);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
        if (c.signal) {
            recorder.Signal(SIGTERM);
        } else {
            Key("\x1b");
        }
        ASSERT_EQ(WaitForExit(), 0) << Out();
        std::string out = Out();
        EXPECT_NE(out.find("5 bytes read, 5 bytes recorded\n"), std::string::npos) << out;
        auto records = PacketRecords(Trace());
        EXPECT_EQ(records.size(), 1u) << out;
        if (!records.empty()) {
            EXPECT_EQ(records[0].chars, burst);
        }
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
}

// The state letter of /proc/<pid>/stat: 'T' once a SIGSTOP has taken hold.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');  // the name in parentheses may hold anything
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

// A burst that reaches the port while the recorder cannot read it (stopped
// by SIGSTOP), and the stop request comes before the recorder gets to read:
// every character the port received before the stop is in the trace.  The
// SIGTERM sent to the main thread itself ends its wait with EINTR before
// any read; sent to the process, it may be taken by another thread while
// the main thread's read finds the burst first.
TEST_F(RecorderTest, CharactersQueuedAtTheStopAreRecorded) {
    struct Case {
        const char* what;
        bool toTheMainThread;
    } cases[] = {{"SIGTERM to the main thread", true}, {"SIGTERM to the process", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir / "Pelitrax.TRC").c_str());  // the header to wait for is the new one
        Start("1", 1, port.slavePath);
        WaitForHeader();
        std::this_thread::sleep_for(100ms);  // into the wait for the line
        recorder.Signal(SIGSTOP);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ProcessState(recorder.Pid()) != 'T' && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(ProcessState(recorder.Pid()), 'T');
        Bytes burst = Burst(1000, 0x20);  // fits the terminal's 4 KiB receive queue
        Send(burst);
        std::this_thread::sleep_for(50ms);  // for the pty to pass it to the slave's queue
        if (c.toTheMainThread) {
            ASSERT_EQ(syscall(SYS_tgkill, recorder.Pid(), recorder.Pid(), SIGTERM), 0);
        } else {
            recorder.Signal(SIGTERM);
        }
        recorder.Signal(SIGCONT);
        ASSERT_EQ(WaitForExit(), 0) << Out();
        std::string out = Out();
        EXPECT_NE(out.find("1000 bytes read, 1000 bytes recorded\n"), std::string::npos) << out;
        Bytes recorded;
        for (const auto& record : PacketRecords(Trace())) {
            recorded.insert(recorded.end(), record.chars.begin(), record.chars.end());
        }
        EXPECT_TRUE(recorded == burst) << recorded.size() << " of 1000 recorded";
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
}

// What `echo -e '\e' | pelitrax` sends: from a pipe the ESC is Esc at once,
// whatever follows it.  The line is quiet, so the loop waits without a
// time limit: the key must wake it.
TEST_F(RecorderTest, AnEscFromAPipeStopsTheIdleRecording) {
    Start("1", 1, port.slavePath);
    WaitForHeader();
    std::this_thread::sleep_for(100ms);
    Key("\x1b\n");
    EXPECT_EQ(WaitForExit(), 0) << Out();
    std::string out = Out();
    EXPECT_NE(out.find("0 DosReads, 0 receive errors"), std::string::npos) << out;
    EXPECT_NE(out.find("Pelitrax terminated.\n\n"), std::string::npos) << out;
}

// A device path as the argument (COM1 leads nowhere), -o names the trace.
TEST_F(RecorderTest, ADevicePathIntoANamedTraceFile) {
    StartWith({"-o", "run1.TRC", port.slavePath}, 1, dir / "no-such-port");
    WaitForHeader("run1.TRC");
    Send(Burst(18, 1));
    std::this_thread::sleep_for(100ms);
    Key("\x1b");
    ASSERT_EQ(WaitForExit(), 0) << Out() << Err();
    std::string out = Out();
    EXPECT_NE(out.find("Using port " + port.slavePath + "\n"), std::string::npos) << out;
    EXPECT_EQ(PacketRecords(Contents(dir / "run1.TRC")).size(), 1u);
    EXPECT_EQ(Trace(), "") << "Pelitrax.TRC is not touched";
}

// The port opens but the trace cannot be created (a folder under its
// name, a folder that is missing): the message, the closing line, exit 1.
TEST_F(RecorderTest, ATraceThatCannotBeCreatedEndsWithOne) {
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"folder", "folder: DosOpen: rc=5\nPelitrax terminated.\n\n"},
        {"no-folder/run.TRC", "no-folder/run.TRC: DosOpen: rc=3\nPelitrax terminated.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWith({"-o", c.name}, 1, port.slavePath);
        ASSERT_EQ(WaitForExit(), 1) << Out();
        std::string out = Out();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("Data collection started"), std::string::npos) << out;
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
}

// No port argument records from a device the user did not name without a
// word: a number outside 1 to 8 is COM1 and says where COM1 leads; a bare
// name is the device of that name in /dev, or a usage error.
TEST_F(RecorderTest, APortArgumentNeverRecordsAnUnnamedDeviceSilently) {
    StartWith({"9"}, 1, port.slavePath);
    WaitForHeader();
    Key("\x1b");
    ASSERT_EQ(WaitForExit(), 0) << Out() << Err();
    EXPECT_EQ(Err(),
              "pelitrax: 9 is not a port number 1 to 8: using COM1 (" + port.slavePath + ")\n");
    EXPECT_NE(Out().find("Using port COM1\n"), std::string::npos) << Out();
    close(outFd);
    close(errFd);
    outFd = errFd = -1;

    struct Case {
        const char* argument;
        int exitCode;
        const char* out;  // found in standard output
        const char* err;  // standard error begins with it
    } cases[] = {
        {"COM2", 2, "", "pelitrax: 'COM2' is no port: give 1 to 8 for COM1 to COM8, "},
        {"pelitrax-no-such-tty", 2, "", "pelitrax: 'pelitrax-no-such-tty' is no port: "},
        {"null", 1, "/dev/null: DosOpen: rc=110\nPelitrax terminated.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        StartWith({c.argument}, 1, dir / "no-such-port");
        ASSERT_EQ(WaitForExit(), c.exitCode) << Out() << Err();
        EXPECT_NE(Out().find(c.out), std::string::npos) << Out();
        EXPECT_EQ(Err().rfind(c.err, 0), 0u) << Err();
        if (c.exitCode == 2) {
            EXPECT_EQ(Out(), "") << "refused before the banner";
        }
        EXPECT_EQ(Out().find("COM1"), std::string::npos) << Out();
        close(outFd);
        close(errFd);
        outFd = errFd = -1;
    }
}

// -n keeps an existing trace file: refused before the port is touched.
TEST_F(RecorderTest, NoClobberKeepsTheTraceFile) {
    std::ofstream(dir / "run1.TRC") << "old trace";
    StartWith({"-n", "--output=run1.TRC", port.slavePath}, 1, port.slavePath);
    ASSERT_EQ(WaitForExit(), 1) << Out();
    EXPECT_EQ(Err(), "run1.TRC: file exists, not replaced (-n)\n");
    EXPECT_EQ(Contents(dir / "run1.TRC"), "old trace");
    EXPECT_EQ(Out().find("Using port"), std::string::npos) << Out();
}

TEST_F(RecorderTest, AMissingFolderInADevicePathIsRcThree) {
    std::string missing = dir / "no/such/folder/ttyUSB0";
    StartWith({missing}, 1, port.slavePath);
    ASSERT_EQ(WaitForExit(), 1) << Out();
    EXPECT_NE(Out().find(missing + ": DosOpen: rc=3\nPelitrax terminated.\n"), std::string::npos)
        << Out();
}

// The status line reaches a terminal, redrawn in place and wiped before
// the summary.
TEST_F(RecorderTest, TheStatusLineShowsOnATerminal) {
    support::PtyPair terminal;
    StartOnTerminal(terminal);
    ASSERT_FALSE(HasFatalFailure());
    Send(Burst(36, 1));
    std::this_thread::sleep_for(2500ms);  // two redraws at least, once a second
    Key("\x1b");
    ASSERT_EQ(WaitForExit(), 0) << Out();
    std::string shown;
    char buffer[4096];
    fcntl(terminal.master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(terminal.master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, n);
    EXPECT_NE(shown.find("\r0:00:01  2 packets  36 bytes  0 receive errors  "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r0:00:02  2 packets  36 bytes  0 receive errors  no signal for "),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "redrawn in place: " << shown;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\r') << "wiped at the end";
}

// A terminal that has stopped taking output (Ctrl-S, a stalled ssh
// session) with its output queue full: the status line must not hold up the
// capture.  Every burst reaches the trace while the terminal stays full,
// over three of the line's redraws and more.
TEST_F(RecorderTest, AStalledTerminalDoesNotHoldUpTheRecording) {
    support::PtyPair terminal;
    StartOnTerminal(terminal);
    ASSERT_FALSE(HasFatalFailure());
    // Filled through a description of the test's own: O_NONBLOCK on the one
    // the recorder shares would make the recorder's writes non-blocking too.
    int filler = open(terminal.slavePath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    // The kernel moves what it buffers on to the reading side's queue a
    // little later, which makes room again: full is when a pause brings
    // none.
    std::vector<char> block(4096, 'x');
    size_t filled = 0;
    for (size_t before = 1; before != filled; std::this_thread::sleep_for(50ms)) {
        before = filled;
        ssize_t n;
        while ((n = write(filler, block.data(), block.size())) > 0) filled += n;
        ASSERT_EQ(errno, EAGAIN);
    }
    close(filler);
    ASSERT_GT(filled, 0u);

    // One burst of 18 every 100 ms or so, each waited for in the trace: a
    // header of 7 bytes, then records of 7 + 18.
    const size_t bursts = 30;
    size_t recorded = 0;
    for (size_t i = 0; i < bursts && recorded == i; ++i) {
        Send(Burst(18, static_cast<std::uint8_t>(i)));
        auto deadline = std::chrono::steady_clock::now() + 5s;
        struct stat info;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stat((dir / "Pelitrax.TRC").c_str(), &info) == 0 &&
                static_cast<size_t>(info.st_size) >= 7 + 25 * (i + 1)) {
                recorded = i + 1;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(100ms);
    }

    // The terminal reads again, so that a recorder held up by it can end.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[4096];
        while (!done.load()) {
            pollfd ready = {terminal.master, POLLIN, 0};
            if (poll(&ready, 1, 20) > 0 && read(terminal.master, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
    });
    Key("\x1b");
    int status = WaitForExit();
    done.store(true);
    reader.join();
    ASSERT_EQ(status, 0) << Out();
    EXPECT_EQ(recorded, bursts) << "the trace stopped growing while the terminal was full";
    EXPECT_NE(Out().find("540 bytes read, 540 bytes recorded\n"), std::string::npos) << Out();
}

// `pelitrax 2 | tee rec.log`: each line reaches the pipe as it is written,
// not when the recorder ends.
TEST_F(RecorderTest, TheOutputReachesAPipeLineByLine) {
    support::Pipe out;
    support::ChildLaunch launch = support::RecorderLaunch(PELITRAX_BIN, "1", 1, port.slavePath,
                                                          dir.path, keys.read, out.write, -1);
    ASSERT_TRUE(recorder.Start(launch));
    keys.CloseRead();
    out.CloseWrite();
    support::LineReader lines(out.read);
    EXPECT_EQ(lines.Next().rfind("Pelitrax version 0.4 - ", 0), 0u);
    // The banner's second line, the prompt, the port and empty lines between.
    std::string line;
    for (int i = 0; i < 12 && line != "Data collection started"; ++i) line = lines.Next(2s);
    EXPECT_EQ(line, "Data collection started");
    EXPECT_EQ(WaitForExit(0ms), -1) << "the lines came while it records";
    Key("\x1b");
    EXPECT_EQ(WaitForExit(), 0);
}

// A trace that meets the end of its room (here a file size limit of 67
// bytes: the header and two records of 18, then 10 bytes) keeps whole
// records only: the write cut short is taken off again, a shorter record
// that still fits follows the last whole one, and the summary counts what
// the file holds; every failure is told.  The output goes to a pipe, which knows no size limit.
TEST_F(RecorderTest, AFullTraceKeepsWholeRecordsOnly) {
    support::Pipe out;
    support::ChildLaunch launch = support::RecorderLaunch(
        PELITRAX_BIN, "1", 1, port.slavePath, dir.path, keys.read, out.write, out.write);
    launch.fileSizeLimit = 7 + 2 * 25 + 10;
    ASSERT_TRUE(recorder.Start(launch));
    keys.CloseRead();
    out.CloseWrite();
    WaitForHeader();
    Bytes burst = Burst(54, 0x10);
    Send(burst);  // the third record is cut short
    std::this_thread::sleep_for(100ms);
    Send({0x3F});  // a record of 8 bytes still fits
    std::this_thread::sleep_for(100ms);
    Send(Burst(5, 0x20));  // its 12 bytes do not: this failure ends the recording
    const int status = WaitForExit();
    const std::string text = support::ReadToEnd(out.read, 5s);
    ASSERT_EQ(status, 0) << "not ended by SIGXFSZ or still running: " << text;

    const std::string trace = Trace();
    auto records = PacketRecords(trace);  // to the end of the file, no torn record
    EXPECT_EQ(trace.size(), 7u + 25 + 25 + 8);
    ASSERT_EQ(records.size(), 3u) << text;
    EXPECT_EQ(records[0].chars, Bytes(burst.begin(), burst.begin() + 18));
    EXPECT_EQ(records[1].chars, Bytes(burst.begin() + 18, burst.begin() + 36));
    EXPECT_EQ(records[2].chars, Bytes{0x3F});
    EXPECT_NE(text.find("Pelitrax.TRC: DosWrite: rc=0\n"), std::string::npos) << text;
    // The last failure repeats the first within a second; it is told all
    // the same, before the summary.
    EXPECT_NE(text.find("Pelitrax.TRC: DosWrite: rc=0 (1 record lost since the last message)\n"
                        "Recordingtime "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("60 bytes read, 37 bytes recorded\n3 packets"), std::string::npos) << text;
}

// Standard error as a file gets none of it: the output stays as it was.
TEST_F(RecorderTest, NoStatusLineIntoAFile) {
    Start("2", 2, port.slavePath);
    WaitForHeader();
    Send(Burst(18, 1));
    std::this_thread::sleep_for(1500ms);
    Key("\x1b");
    ASSERT_EQ(WaitForExit(), 0) << Out();
    EXPECT_EQ(Err(), "");
    EXPECT_NE(Out().find("18 bytes read, 18 bytes recorded\n"), std::string::npos) << Out();
}

}  // namespace
