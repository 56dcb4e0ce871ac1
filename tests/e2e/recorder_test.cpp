// The recorder as a user runs it: build/pelitrax in a temporary directory,
// its COM port a pseudo-terminal (PELITRAX_COMn), its keyboard a pipe, and
// the trace file read back byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/trace_files.h"

namespace {

using e2e::Bytes;
using namespace std::chrono_literals;

using e2e::Contents;
using e2e::PacketRecords;

Bytes Burst(size_t n, std::uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = (i % 3 == 0) ? 0x00 : static_cast<std::uint8_t>(first + i);
    return b;
}

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        dir = temp.path;
        int slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        slavePath = ttyname(slave);
        close(slave);
    }

    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (keys >= 0) close(keys);
    }

    // Starts the recorder with one argument, PELITRAX_COMn naming `device`.
    void Start(const char* argument, int comNumber, const std::string& device) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            dup2(pipeFds[0], 0);
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            close(pipeFds[0]);
            close(pipeFds[1]);
            close(master);
            std::string name = "PELITRAX_COM" + std::to_string(comNumber);
            setenv(name.c_str(), device.c_str(), 1);
            execl(PELITRAX_BIN, "pelitrax", argument, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[0]);
        keys = pipeFds[1];
    }

    // The recorder flushes the port during set-up, so the line is driven
    // only once the trace file holds its header.
    void WaitForHeader() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        struct stat info;
        while (std::chrono::steady_clock::now() < deadline) {
            if (stat((dir + "/Pelitrax.TRC").c_str(), &info) == 0 && info.st_size >= 7) return;
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "no trace header; stdout: " << Out();
    }

    void Send(const Bytes& chars) {
        ASSERT_EQ(write(master, chars.data(), chars.size()), static_cast<ssize_t>(chars.size()));
    }

    void Key(const char* bytes) {
        ASSERT_EQ(write(keys, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
    }

    // The exit status, or -1 if the recorder is still running after `limit`.
    int WaitForExit(std::chrono::milliseconds limit = 10s) { return e2e::WaitForExit(pid, limit); }

    std::string Out() const { return Contents(dir + "/stdout.txt"); }
    std::string Err() const { return Contents(dir + "/stderr.txt"); }
    std::string Trace() const { return Contents(dir + "/Pelitrax.TRC"); }

    e2e::TempDir temp{"pelitrax-e2e"};
    std::string dir;
    std::string slavePath;
    int master = -1;
    int keys = -1;
    pid_t pid = -1;
};

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(RecorderTest, ATypicalRunFromCom2) {
    Start("2", 2, slavePath);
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
    std::ofstream(dir + "/Pelitrax.TRC") << "old trace";
    Start("1", 1, dir + "/no-such-port");
    ASSERT_EQ(WaitForExit(), 0);
    std::string out = Out();
    EXPECT_NE(out.find("COM1: DosOpen: rc=2\nPelitrax terminated.\n\n"), std::string::npos) << out;
    EXPECT_EQ(Trace(), "old trace");
    struct stat info;
    EXPECT_NE(stat((dir + "/no-such-port").c_str(), &info), 0) << "nothing created for a port";
}

TEST_F(RecorderTest, APortThatGoesAwayEndsTheRecordingOnce) {
    Start("3", 3, slavePath);
    WaitForHeader();
    Send(Burst(20, 1));
    std::this_thread::sleep_for(100ms);
    close(master);  // what unplugging an adapter looks like
    master = -1;
    ASSERT_EQ(WaitForExit(), 0) << Out();
    std::string out = Out();
    EXPECT_EQ(Occurrences(out, ": DosRead: rc="), 1u) << out;
    EXPECT_NE(out.find("20 bytes read, 20 bytes recorded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Pelitrax terminated.\n\n"), std::string::npos);
}

TEST_F(RecorderTest, SigtermEndsWithTheSummarySigintIsIgnored) {
    Start("1", 1, slavePath);
    WaitForHeader();
    Send(Burst(18, 1));
    std::this_thread::sleep_for(50ms);
    kill(pid, SIGINT);
    kill(pid, SIGQUIT);
    // A recorder that ended has been reaped and `pid` is -1: kill(-1, ...)
    // would signal every process of the user, so the test stops here.
    ASSERT_EQ(WaitForExit(300ms), -1) << "Ctrl-C and Ctrl-\\ do not end a recording";
    kill(pid, SIGTERM);
    ASSERT_EQ(WaitForExit(), 0) << Out();
    std::string out = Out();
    EXPECT_NE(out.find("18 bytes read, 18 bytes recorded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Pelitrax terminated.\n\n"), std::string::npos);
}

TEST_F(RecorderTest, AnArrowKeyDoesNotStopTheRecording) {
    Start("1", 1, slavePath);
    WaitForHeader();
    Key("\x1b[A");
    EXPECT_EQ(WaitForExit(500ms), -1) << Out();
    Key("\x1b");
    EXPECT_EQ(WaitForExit(), 0) << Out();
}

}  // namespace
