// pelitrax-sim itself on pseudo-terminals: what a reader of the slave
// receives equals the log, faults are reproducible, deadlines are kept,
// and errors give their message and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/generator_log.h"
#include "tests/support/temp_dir.h"
#include "tools/sim/line_render.h"
#include "tools/sim/scenario.h"

namespace {

// A copy as the generator logged it, its characters as a string to
// compare with what a reader of the slave received.
struct LogCopy {
    double timeMs;
    int copy;
    std::string kind;
    std::string chars;
    std::string faults;  // after '!', line mode only
    std::string command;
};

class SimPty : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.path.empty()); }

    std::string Path(const char* name) const { return dir_ / name; }

    enum Stdout { STDOUT_PIPE, STDOUT_FULL, STDOUT_CLOSED };

    // Starts the generator with `args`; its stdout and stderr go to a pipe
    // (stdout elsewhere if asked), in `cwd` if one is given.  A generator
    // started before is killed and reaped first, as is this one when the
    // test ends.
    void Start(const std::vector<std::string>& args, Stdout out = STDOUT_PIPE,
               const char* cwd = nullptr) {
        child_ = std::make_unique<support::Child>();
        out_.Open();
        support::ChildLaunch launch;
        launch.argv = {PELITRAX_SIM_BIN};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        if (cwd) launch.cwd = cwd;
        launch.err = out_.write;
        launch.out = out == STDOUT_PIPE ? out_.write : support::CLOSED_STREAM;
        const int full = out == STDOUT_FULL ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
        if (out == STDOUT_FULL) launch.out = full;
        ASSERT_TRUE(out != STDOUT_FULL || full >= 0);
        const bool started = child_->Start(launch);
        if (full >= 0) ::close(full);
        out_.CloseWrite();
        ASSERT_TRUE(started);
    }

    // All the program writes to stdout/stderr, and its exit status.
    int Finish(std::string* output) {
        *output += support::ReadToEnd(out_.read, std::chrono::seconds(60));
        return child_->Finish(std::chrono::seconds(10));
    }

    // As Finish, but a program still running after `seconds` is killed:
    // -1 then.
    int FinishWithin(int seconds, std::string* output) {
        *output += support::ReadToEnd(out_.read, std::chrono::seconds(seconds));
        return child_->WaitFor(std::chrono::seconds(1));  // the exit follows the output's end
    }

    int Run(const std::vector<std::string>& args, std::string* output) {
        Start(args);
        return Finish(output);
    }

    // The slave path: the first line on stdout.
    std::string ReadSlavePath() {
        std::string line;
        char c;
        while (::read(out_.read, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Everything the slave receives until the master is closed.
    static std::string ReadSlave(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << path;
        std::string data;
        if (fd < 0) return data;
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;  // the generator should end long before
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                data.append(buffer, n);
            else if (n == 0 || errno != EAGAIN)
                break;  // EIO once the master is closed
        }
        ::close(fd);
        return data;
    }

    static std::vector<LogCopy> ReadLog(const std::string& path) {
        std::vector<LogCopy> copies;
        for (const support::Sent& s : support::ReadGeneratorLog(path))
            copies.push_back({s.ms, s.copy, s.kind, std::string(s.chars.begin(), s.chars.end()),
                              s.faults, s.command});
        return copies;
    }

    static std::string Concatenated(const std::vector<LogCopy>& copies) {
        std::string all;
        for (const LogCopy& c : copies) all += c.chars;
        return all;
    }

    support::TempDir dir_{"pelitrax-sim-test"};
    std::unique_ptr<support::Child> child_;
    support::Pipe out_;
};

TEST_F(SimPty, SlaveReceivesExactlyWhatTheLogSays) {
    Start({"--pty", "--rate", "max", "--count", "200", "--log", Path("sim.log")});
    const std::string slave = ReadSlavePath();
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    const std::string received = ReadSlave(slave);
    std::string output;
    EXPECT_EQ(Finish(&output), 0) << output;

    const std::vector<LogCopy> copies = ReadLog(Path("sim.log"));
    ASSERT_EQ(copies.size(), 400u);  // 200 double packets
    EXPECT_EQ(received, Concatenated(copies));

    // Copies come in identical pairs; the default scenario has accessories too.
    int accessories = 0;
    for (size_t i = 0; i + 1 < copies.size(); i += 2) {
        EXPECT_EQ(copies[i].copy, 1);
        EXPECT_EQ(copies[i + 1].copy, 2);
        EXPECT_EQ(copies[i].chars, copies[i + 1].chars) << i;
        EXPECT_EQ(copies[i].chars.size(), copies[i].kind == "accessory" ? 9u : 18u);
        accessories += copies[i].kind == "accessory";
    }
    EXPECT_GT(accessories, 0);
    EXPECT_EQ(copies[0].command, "loco 1 mm2 f0 on speed 0 forward");
}

TEST_F(SimPty, FaultsAreReproducibleAndStillMatchTheSlave) {
    const std::vector<std::string> faults = {
        "--pty",    "--rate", "max",    "--count", "300",        "--drop",      "0.02",
        "--glitch", "0.02",   "--seed", "7",       "--scenario", Path("s.txt"), "--log"};
    {
        std::ofstream scenario(Path("s.txt"));
        scenario << "loco 34 mm2 speed 4 reverse f0 on\nloco 12 mm1 speed 3\n";
    }
    std::string logs[2];
    std::string received;
    for (int run = 0; run < 2; run++) {
        std::vector<std::string> args = faults;
        args.push_back(Path(run == 0 ? "a.log" : "b.log"));
        Start(args);
        received = ReadSlave(ReadSlavePath());
        std::string output;
        ASSERT_EQ(Finish(&output), 0) << output;
        logs[run] = Concatenated(ReadLog(Path(run == 0 ? "a.log" : "b.log")));
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(received, logs[1]);

    // About 2 % lost and 2 % changed out of 300 x 2 x 18 characters.
    const size_t sent = 300 * 2 * 18;
    EXPECT_LT(logs[0].size(), sent);
    EXPECT_GT(logs[0].size(), sent * 9 / 10);
    size_t odd = 0;
    for (char c : logs[0]) odd += c != 0x00 && c != 0x3F;
    EXPECT_GT(odd, 0u);
}

TEST_F(SimPty, DeadlinesAreKeptAtAScaledRate) {
    // At --rate 10 a locomotive double packet takes 1.2938 ms and its copy
    // follows after 0.4994 ms; 100 of them are 129.4 ms.  Absolute deadlines
    // mean no copy is ever early; the upper bound is loose for loaded machines.
    Start({"--pty", "--rate", "10", "--count", "100", "--gap", "6", "--log", Path("t.log"),
           "loco 5 speed 3"});
    ReadSlave(ReadSlavePath());
    std::string output;
    ASSERT_EQ(Finish(&output), 0) << output;
    const std::vector<LogCopy> copies = ReadLog(Path("t.log"));
    ASSERT_EQ(copies.size(), 200u);
    // With --gap 6 a pair is 3.744 + 1.25 + 3.744 + 6 = 14.738 ms of line time.
    for (size_t i = 0; i < copies.size(); i++) {
        const double nominal = (i / 2) * 1.4738 + (i % 2) * 0.4994;
        EXPECT_GE(copies[i].timeMs, nominal - 0.001) << i;
    }
    EXPECT_LT(copies.back().timeMs, 99 * 1.4738 + 0.4994 + 1000);
}

TEST_F(SimPty, EndsOnSigtermWithoutAReader) {
    Start({"--pty", "--log", Path("x.log")});
    const std::string slave = ReadSlavePath();
    ASSERT_FALSE(slave.empty());
    child_->Signal(SIGTERM);
    std::string output;
    EXPECT_EQ(Finish(&output), 0) << output;
    EXPECT_TRUE(ReadLog(Path("x.log")).empty());  // nobody read, nothing was written
}

TEST_F(SimPty, UsageAndRuntimeErrors) {
    {
        std::ofstream bad(Path("bad.txt"));
        bad << "loco 3 speed 4\nloco 3 sped 4\n";
        const char nul[] = "loco 3 speed 4\nloco 4\0\nloco 3 sped 4\n";
        std::ofstream(Path("nul.txt"), std::ios::binary).write(nul, sizeof nul - 1);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--count", "3"}, 2, "pelitrax-sim: give either --pty or --device PATH\n"},
        {{"--pty", "--rate", "0"},
         2,
         "pelitrax-sim: --rate needs a number from 0.000001 to 1000000 or 'max', not '0'\n"},
        // A deadline of line time / rate would overflow at once.
        {{"--pty", "--rate", "1e-300"},
         2,
         "pelitrax-sim: --rate needs a number from 0.000001 to 1000000 or 'max', not '1e-300'\n"},
        {{"--pty", "--rate", "2e6"},
         2,
         "pelitrax-sim: --rate needs a number from 0.000001 to 1000000 or 'max', not '2e6'\n"},
        {{"--pty", "--bogus"}, 2, "pelitrax-sim: unknown or incomplete option '--bogus'\n"},
        {{"--pty", "-qx"}, 2, "pelitrax-sim: unknown or incomplete option '-q'\n"},
        {{"--pty", "--device"}, 2, "pelitrax-sim: unknown or incomplete option '--device'\n"},
        {{"--pty", "--drop", "1.5"},
         2,
         "pelitrax-sim: --drop, --glitch and --insert need a rate from 0 to 1, not '1.5'\n"},
        {{"--pty", "--jitter", "1"},
         2,
         "pelitrax-sim: --jitter, --spikes, --dcc, --mfx and --invert need --line\n"},
        {{"--pty", "--accessory-form", "waveform"},
         2,
         "pelitrax-sim: --accessory-form waveform needs --line\n"},
        {{"--pty", "--scenario", Path("bad.txt")},
         2,
         "pelitrax-sim: " + Path("bad.txt") + ":2: unexpected 'sped' in a loco command\n"},
        {{"--device", Path("nul.out"), "--rate", "max", "--count", "4", "--scenario",
          Path("nul.txt")},
         2,
         "pelitrax-sim: " + Path("nul.txt") + ":2: a NUL byte: not a text file\n"},
        {{"--pty", "loco 3", "accessory 3 blue"},
         2,
         "pelitrax-sim: argument 2:1: accessory needs red or green, not 'blue'\n"},
        {{"--pty", "--scenario", Path("none.txt")},
         1,
         "pelitrax-sim: " + Path("none.txt") + ": No such file or directory\n"},
        {{"--device", Path("no/such/tty")},
         1,
         "pelitrax-sim: " + Path("no/such/tty") + ": No such file or directory\n"},
        {{"--pty", "--log", Path("no/log")},
         1,
         "pelitrax-sim: " + Path("no/log") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.args, &output), c.status) << c.args[0];
        EXPECT_EQ(output.substr(0, output.find("Try '")), c.message);
    }
    std::string help;
    EXPECT_EQ(Run({"--help"}, &help), 0);
    EXPECT_NE(help.find("Usage: pelitrax-sim"), std::string::npos);
}

TEST_F(SimPty, DeviceWritesTheSameCharactersToAFile) {
    // A plain file stands in for a port: no terminal settings, the same
    // characters in the same order, at full speed.  It is created, and an
    // older, longer capture in it is replaced, not overwritten in part.
    {
        std::ofstream old(Path("out.bin"));
        old << std::string(5000, 'x');
    }
    std::string output;
    ASSERT_EQ(Run({"--device", Path("out.bin"), "--rate", "max", "--count", "4", "--log",
                   Path("d.log"), "loco 34 speed 4 reverse f0 on", "stop"},
                  &output),
              0)
        << output;
    std::ifstream in(Path("out.bin"), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::vector<LogCopy> copies = ReadLog(Path("d.log"));
    ASSERT_EQ(copies.size(), 6u);  // the command three times, then stop
    EXPECT_EQ(written, Concatenated(copies));
    // Worked example: loco 34, F0 on, reverse, step 4 = H O L H H H L H U.
    const std::string first(
        "\x00\x00\x00\x3F\x3F\x3F\x00\x00\x00\x00\x00\x00\x3F\x3F\x00\x00\x3F\x00", 18);
    EXPECT_EQ(written.substr(0, 18), first);

    // --duration is line time: pairs of 12.938 ms starting before 1 s are 78.
    ASSERT_EQ(Run({"--device", Path("out.bin"), "--rate", "max", "--duration", "1", "--log",
                   Path("e.log"), "loco 5 speed 3"},
                  &output),
              0)
        << output;
    EXPECT_EQ(ReadLog(Path("e.log")).size(), 2u * 78);

    ASSERT_EQ(
        Run({"--device", Path("new.bin"), "--rate", "max", "--count", "2", "loco 1"}, &output), 0)
        << output;
    std::ifstream created(Path("new.bin"), std::ios::binary | std::ios::ate);
    EXPECT_EQ(created.tellg(), 2 * 2 * 18);  // two double packets
}

TEST_F(SimPty, LineModeWritesWhatTheModelDeliversAndMarksTheFaults) {
    // The program and the in-process pipeline agree character for character,
    // the slave receives what the log says, and a copy's log line carries
    // '!' exactly where the truth says a fault touched it.
    const char* scenario = "loco 34 mm2 speed 7 forward; accessory 5 green on; loco 12 mm1 speed 3";
    Start({"--pty", "--line", "--rate", "max", "--count", "300", "--jitter", "1", "--spikes", "20",
           "--dcc", "0.1", "--insert", "0.002", "--seed", "3", "--log", Path("l.log"), scenario});
    const std::string received = ReadSlave(ReadSlavePath());
    std::string output;
    ASSERT_EQ(Finish(&output), 0) << output;
    const std::vector<LogCopy> copies = ReadLog(Path("l.log"));
    ASSERT_EQ(copies.size(), 600u);
    EXPECT_EQ(received, Concatenated(copies));

    static SimScenario parsed;
    SimScenarioInit(&parsed);
    char error[256];
    ASSERT_TRUE(SimScenarioAddText(&parsed, scenario, "argument 1", error, sizeof error));
    SimLineOptions options = {};
    options.line = true;
    options.accessoryWaveform = true;
    options.jitterNs = 1000;
    options.spikesPerSecond = 20;
    options.dccRate = 0.1;
    options.insertRate = 0.002;
    options.seed = 3;
    std::vector<SimLineChar> chars(1 << 18);
    std::vector<SimTruth> truth(300);
    SimRenderOutput out = {chars.data(), chars.size(), 0, truth.data(), truth.size(), 0};
    ASSERT_TRUE(SimRenderScenario(&parsed, 0, options, -1, 300, &out));
    ASSERT_EQ(out.truthCount, 300u);
    int marked = 0, accessories = 0;
    for (size_t i = 0; i < copies.size(); i++) {
        const SimTruth& t = truth[i / 2];
        const int copy = static_cast<int>(i % 2);
        std::string expected;
        for (int k = 0; k < t.count[copy]; k++)
            expected += static_cast<char>(chars[t.first[copy] + k].value);
        EXPECT_EQ(copies[i].chars, expected) << i;
        EXPECT_EQ(copies[i].command, t.text) << i;
        EXPECT_EQ(copies[i].faults.empty(), t.faults[copy] == 0) << i << " " << copies[i].faults;
        marked += !copies[i].faults.empty();
        accessories += copies[i].kind == "accessory";
    }
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, 600);
    EXPECT_GT(accessories, 0);
}

TEST_F(SimPty, NothingIsCreatedUnderDev) {
    // However the path reaches /dev, a missing device there is an error.
    char name[64];
    std::snprintf(name, sizeof name, "pelitrax-sim-test-%d", static_cast<int>(::getpid()));
    const std::string device = std::string("/dev/") + name;
    struct Case {
        std::string path;
        const char* cwd;
    } cases[] = {
        {"//dev/" + std::string(name), nullptr},
        {"/tmp/../dev/" + std::string(name), nullptr},
        {"../dev/" + std::string(name), "/dev"},
        {device, nullptr},
    };
    for (const Case& c : cases) {
        Start({"--device", c.path, "--count", "1", "--rate", "max"}, STDOUT_PIPE, c.cwd);
        std::string output;
        EXPECT_EQ(Finish(&output), 1) << c.path;
        EXPECT_EQ(output, "pelitrax-sim: " + c.path + ": no such device\n") << c.path;
        struct stat st;
        const bool created = ::stat(device.c_str(), &st) == 0;
        EXPECT_FALSE(created) << c.path;
        if (created) ::unlink(device.c_str());
    }
}

TEST_F(SimPty, RateMaxWaitsForTheNextReaderWithoutSpinning) {
    // Once its reader has gone, a play without pauses waits for the next
    // one: no double packets are run through for nobody meanwhile.
    Start({"--pty", "--rate", "max", "--log", Path("m.log"), "loco 3 speed 5"});
    const std::string slave = ReadSlavePath();
    for (int reader = 0; reader < 2; reader++) {
        const int fd = ::open(slave.c_str(), O_RDONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        char buffer[4096];
        size_t got = 0;
        while (got < 20000) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        ::usleep(300000);  // time enough to spin through a hundred thousand packets
    }
    child_->Signal(SIGTERM);
    std::string output;
    ASSERT_EQ(Finish(&output), 0) << output;
    std::ifstream log(Path("m.log"));
    std::string line, last;
    int gone = 0;
    while (std::getline(log, line)) {
        if (line.find(" reader gone") != std::string::npos) gone++;
        last = line;
    }
    EXPECT_EQ(gone, 2) << last;
    long long pairs = -1, skipped = -1;
    ASSERT_EQ(std::sscanf(last.c_str(),
                          "# end after %*f ms: %lld double packets, %*d copies and %*d characters "
                          "written, %lld copies",
                          &pairs, &skipped),
              2)
        << last;
    // The copies cut short as each reader left; and about the 1100 double
    // packets the readers took, plus what the pty held (a spinning play
    // runs through hundreds of thousands).
    EXPECT_LE(skipped, 4) << last;
    EXPECT_LT(pairs, 10000) << last;
}

TEST_F(SimPty, UnwritableStdoutIsAnError) {
    // The pty's path goes to stdout; where it cannot, nobody could connect.
    struct Case {
        Stdout out;
        const char* reason;
    } cases[] = {{STDOUT_FULL, "No space left on device"}, {STDOUT_CLOSED, "Bad file descriptor"}};
    for (const Case& c : cases) {
        Start({"--pty", "--log", Path("u.log")}, c.out);
        std::string output;
        EXPECT_EQ(FinishWithin(10, &output), 1) << c.reason;
        EXPECT_EQ(output, std::string("pelitrax-sim: standard output: ") + c.reason + "\n");
        child_.reset();  // one that never ended is killed and reaped
    }
}

}  // namespace
