// The run sequence through the fake platform: banner, argument, keyboard
// thread, signals, clock, recording, exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "clock/hrtimer.h"
#include "serial/comport.h"
#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"

namespace {

const char BANNER[] =
    "Pelitrax version 0.4 - Maerklin Digital track signal recorder\n"
    "Built for Linux by the Pelitrax developers; free to use and share.\n"
    "\n";

// The end of the usage error for a port argument that is no port.
const char NO_PORT[] =
    "' is no port: give 1 to 8 for COM1 to COM8, the name of a terminal device in /dev "
    "(ttyUSB0) or its path (/dev/ttyUSB0)";

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProgramState();
        fake::counterValue = 1000;
        // Every port is missing unless a test says otherwise.
        fake::open = [](const char* name, ULONG, ULONG, HFILE* h, ULONG* action) -> APIRET {
            if (std::strncmp(name, "COM", 3) == 0 || name[0] == DEVICE_PATH_PREFIX[0]) {
                return ERROR_FILE_NOT_FOUND;
            }
            *h = 9;
            *action = FILE_EXISTED;
            return NO_ERROR;
        };
        fake::ioctl = [](HFILE, ULONG category, ULONG function, void*, ULONG, ULONG*, void* data,
                         ULONG, ULONG*) -> APIRET {
            if (category == IOCTL_TIMER && function == TMR_GETCOUNTERADDR) {
                ULONG farAddress = 0x00470000;
                std::memcpy(data, &farAddress, sizeof farAddress);
            }
            return NO_ERROR;
        };
    }

    Outcome Start(std::vector<const char*> args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("pelitrax"));
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int code = RunPelitrax(static_cast<int>(argv.size() - 1), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        Outcome run{code, testing::internal::GetCapturedStdout(),
                    testing::internal::GetCapturedStderr()};
        return run;
    }
};

TEST(PortArgument, OnlyOneToEightSelectAPort) {
    struct Case {
        const char* argument;
        int index;
    } cases[] = {
        {"1", 0},
        {"8", 7},
        {"3x", 2},
        {"+2", 1},
        {"  4", 3},
        {"\t5", 4},
        {"0", 0},
        {"9", 0},
        {"-1", 0},
        {"abc", 0},
        {"COM2", 0},
        {"", 0},
        {"+-2", 0},
        {"-0", 0},
        {"07", 6},
        {"2 3", 1},
        {"99999999999999999999", 0},
        {"-4294967295", 0},
        {"4294967298", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortIndexFromArgument(c.argument), c.index) << '"' << c.argument << '"';
    }
}

// The options around the port argument.  Every form the port argument had
// keeps its meaning (the table above); a '-' before a letter is an option.
TEST(ParseArguments, OptionsAndThePortArgument) {
    struct Case {
        std::vector<const char*> args;
        RunAction action;
        int portIndex;
        const char* portPath;
        const char* traceName;
        bool noClobber;
        bool quiet;
        std::string problem;
    } cases[] = {
        {{}, RunAction::Record, 0, "", "", false, false, ""},
        {{"-1"}, RunAction::Record, 0, "", "", false, false, ""},
        {{"3", "5"}, RunAction::Record, 2, "", "", false, false, ""},
        {{"/dev/ttyUSB0"}, RunAction::Record, 0, "/dev/ttyUSB0", "", false, false, ""},
        {{"./ttyX", "/dev/tty2"}, RunAction::Record, 0, "./ttyX", "", false, false, ""},
        {{"-o", "a.TRC", "4"}, RunAction::Record, 3, "", "a.TRC", false, false, ""},
        {{"4", "--output", "b.TRC"}, RunAction::Record, 3, "", "b.TRC", false, false, ""},
        {{"--output=c.TRC"}, RunAction::Record, 0, "", "c.TRC", false, false, ""},
        {{"-od.TRC", "-nq"}, RunAction::Record, 0, "", "d.TRC", true, true, ""},
        {{"--no-clobber", "--quiet", "2"}, RunAction::Record, 1, "", "", true, true, ""},
        {{"-qo", "-n"}, RunAction::Record, 0, "", "-n", false, true, ""},
        // After "--" an option is a port argument, and no port.
        {{"--", "-o"},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         std::string("'-o") + NO_PORT},
        {{"--", "--help"},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         std::string("'--help") + NO_PORT},
        {{"2", "--help"}, RunAction::Help, 1, "", "", false, false, ""},
        {{"-h"}, RunAction::Help, 0, "", "", false, false, ""},
        {{"--version"}, RunAction::Version, 0, "", "", false, false, ""},
        {{"--verbose"},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         "unrecognised option '--verbose'"},
        {{"--help=me"},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         "option '--help' takes no value"},
        {{"-x"}, RunAction::UsageError, 0, "", "", false, false, "invalid option '-x'"},
        {{"-nz"}, RunAction::UsageError, 0, "", "", true, false, "invalid option '-z'"},
        {{"-o"}, RunAction::UsageError, 0, "", "", false, false, "option '-o' needs a file name"},
        {{"--output"},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         "option '--output' needs a file name"},
        {{"--output="},
         RunAction::UsageError,
         0,
         "",
         "",
         false,
         false,
         "option '--output' needs a file name"},
    };
    ResetProgramState();
    for (const Case& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("pelitrax")};
        std::string shown = "pelitrax";
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
            shown += std::string(" ") + a;
        }
        SCOPED_TRACE(shown);
        RunOptions options;
        ParseArguments(static_cast<int>(argv.size()), argv.data(), &options);
        EXPECT_EQ(options.action, c.action);
        EXPECT_EQ(options.problem, c.problem);
        if (c.action == RunAction::UsageError) continue;
        EXPECT_EQ(options.portIndex, c.portIndex);
        EXPECT_EQ(std::string(options.portPath ? options.portPath : ""), c.portPath);
        EXPECT_EQ(std::string(options.traceName ? options.traceName : ""), c.traceName);
        EXPECT_EQ(options.noClobber, c.noClobber);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

// What each form of port argument selects.  A number is read as it always
// was, and one outside 1 to 8 is COM1 with a note; a path is that device;
// any other name is the character device of that name in /dev, or refused.
// Only a bare name is looked up in /dev.
TEST(ParseArguments, TheFormsOfThePortArgument) {
    struct Case {
        const char* argument;
        RunAction action;
        int portIndex;
        const char* portPath;
        bool outOfRange;
        bool lookedUp;  // IsCharacterDevice asked about /dev/<argument>
    } cases[] = {
        {"1", RunAction::Record, 0, "", false, false},
        {"8", RunAction::Record, 7, "", false, false},
        {"3x", RunAction::Record, 2, "", false, false},
        {" +2", RunAction::Record, 1, "", false, false},
        {"0", RunAction::Record, 0, "", true, false},
        {"9", RunAction::Record, 0, "", true, false},
        {"-1", RunAction::Record, 0, "", true, false},
        {"-0", RunAction::Record, 0, "", true, false},
        {"99999999999999999999", RunAction::Record, 0, "", true, false},
        {"/dev/ttyUSB0", RunAction::Record, 0, "/dev/ttyUSB0", false, false},
        {"ttyUSB0", RunAction::Record, 0, "/dev/ttyUSB0", false, true},
        {"ttyACM1", RunAction::Record, 0, "/dev/ttyACM1", false, true},
        {"ttyUSB9", RunAction::UsageError, 0, "", false, true},
        {"COM2", RunAction::UsageError, 0, "", false, true},
        {"abc", RunAction::UsageError, 0, "", false, true},
        {"+-2", RunAction::UsageError, 0, "", false, true},
        {"-", RunAction::UsageError, 0, "", false, true},
        {"", RunAction::UsageError, 0, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.argument + '"');
        ResetProgramState();
        fake::isCharacterDevice = [](const char* path) {
            return std::strcmp(path, "/dev/ttyUSB0") == 0 || std::strcmp(path, "/dev/ttyACM1") == 0;
        };
        char* argv[] = {const_cast<char*>("pelitrax"), const_cast<char*>(c.argument), nullptr};
        RunOptions options;
        ParseArguments(2, argv, &options);
        EXPECT_EQ(options.action, c.action);
        auto lookups = fake::CallsOf("IsCharacterDevice");
        ASSERT_EQ(lookups.size(), c.lookedUp ? 1u : 0u);
        if (c.lookedUp) {
            EXPECT_EQ(lookups[0].name, std::string("/dev/") + c.argument);
        }
        if (c.action == RunAction::UsageError) {
            EXPECT_EQ(std::string(options.problem), std::string("'") + c.argument + NO_PORT);
            continue;
        }
        EXPECT_EQ(std::string(options.problem), "");
        EXPECT_EQ(options.portIndex, c.portIndex);
        EXPECT_EQ(std::string(options.portPath ? options.portPath : ""), c.portPath);
        EXPECT_EQ(options.portNumberOutOfRange, c.outOfRange);
    }
}

// --help, --version and a usage error touch nothing: no banner, no thread,
// no device, no file.
TEST_F(RunTest, HelpVersionAndUsageErrorsTouchNothing) {
    const std::string usage = UsageText;
    struct Case {
        std::vector<const char*> args;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"-h", "2"}, 0, usage, ""},
        {{"--version"}, 0, "Pelitrax version 0.4\n", ""},
        {{"2", "--colour"}, 2, "", "pelitrax: unrecognised option '--colour'\n" + usage},
        {{"-o"}, 2, "", "pelitrax: option '-o' needs a file name\n" + usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fake::Reset();
        Outcome run = Start(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(fake::CallSequence(), std::vector<std::string>{});
    }
    EXPECT_NE(usage.find("--no-clobber"), std::string::npos);
}

// A path names the device itself: it is opened through the device name
// form, as exclusively as a COM port, and the messages name the path.
TEST_F(RunTest, APathArgumentOpensThatDevice) {
    Outcome run = Start({"/dev/ttyUSB0"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              std::string(BANNER) + "/dev/ttyUSB0: DosOpen: rc=2\nPelitrax terminated.\n\n");
    auto opens = fake::CallsOf("DosOpen");  // the clock, a look at the trace's name, the port
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[2].name, std::string(DEVICE_PATH_PREFIX) + "/dev/ttyUSB0");
    EXPECT_EQ(opens[2].b, OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT |
                              OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READONLY);
}

// A number outside 1 to 8 still records COM1, and says so with the device
// COM1 leads to; a name that is no port is a usage error that touches
// nothing; a device's bare name opens that device.
TEST_F(RunTest, APortArgumentNeverSelectsADeviceSilently) {
    for (const char* argument : {"9", "0"}) {
        SCOPED_TRACE(argument);
        SetUp();
        fake::comDevicePath = [](int portIndex, char* path, ULONG size) {
            std::snprintf(path, size, "/dev/pts/%d", 40 + portIndex);
            return true;
        };
        Outcome run = Start({argument});
        EXPECT_EQ(run.err, std::string("pelitrax: ") + argument +
                               " is not a port number 1 to 8: using COM1 (/dev/pts/40)\n");
        EXPECT_EQ(run.out, std::string(BANNER) + "COM1: DosOpen: rc=2\nPelitrax terminated.\n\n");
        EXPECT_EQ(fake::CallsOf("DosOpen").back().name, "COM1");
    }

    SetUp();
    Outcome refused = Start({"COM2"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("pelitrax: 'COM2") + NO_PORT + "\n" + UsageText);
    EXPECT_EQ(fake::CallSequence(), std::vector<std::string>{"IsCharacterDevice"});

    SetUp();
    fake::isCharacterDevice = [](const char* path) {
        return std::strcmp(path, "/dev/ttyUSB0") == 0;
    };
    Outcome named = Start({"ttyUSB0"});
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.out,
              std::string(BANNER) + "/dev/ttyUSB0: DosOpen: rc=2\nPelitrax terminated.\n\n");
    EXPECT_EQ(fake::CallsOf("DosOpen").back().name,
              std::string(DEVICE_PATH_PREFIX) + "/dev/ttyUSB0");
}

// -n: an existing trace file is refused before the keyboard and the port
// are touched; without one the run goes on as usual.
TEST_F(RunTest, NoClobberKeepsAnExistingTraceFile) {
    Outcome kept = Start({"-n", "-o", "old.TRC", "2"});
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_EQ(kept.out, BANNER);
    EXPECT_EQ(kept.err, "old.TRC: file exists, not replaced (-n)\n");
    EXPECT_TRUE(fake::CallsOf("BeginThread").empty());
    auto probes = fake::CallsOf("DosOpen");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].name, "old.TRC");
    EXPECT_EQ(probes[0].a, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW);
    EXPECT_EQ(probes[0].b & OPEN_ACCESS_MASK, OPEN_ACCESS_READONLY);

    SetUp();  // the same fake again, with no file and no port
    fake::open = [](const char* name, ULONG, ULONG, HFILE* h, ULONG* action) -> APIRET {
        if (std::strcmp(name, "TIMER0$") != 0) return ERROR_FILE_NOT_FOUND;
        *h = 9;
        *action = FILE_EXISTED;
        return NO_ERROR;
    };
    Outcome fresh = Start({"--no-clobber"});
    EXPECT_EQ(fresh.exitCode, 1);  // the missing port
    EXPECT_EQ(fresh.out, std::string(BANNER) + "COM1: DosOpen: rc=2\nPelitrax terminated.\n\n");
    EXPECT_EQ(fresh.err, "");
    EXPECT_EQ(fake::CallsOf("DosOpen")[0].name, "Pelitrax.TRC");
}

TEST_F(RunTest, APortThatCannotBeOpenedEndsWithTheClosingLine) {
    Outcome run = Start({"3", "5"});  // only the first argument counts
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, std::string(BANNER) + "COM3: DosOpen: rc=2\nPelitrax terminated.\n\n");
    EXPECT_EQ(run.err, "");

    // The order of the run: thread, its priority, signals, clock, port,
    // and the clock closed last.
    std::vector<std::string> expected = {"SetStopRequestHandler", "BeginThread", "DosSetPriority",
                                         "IgnoreInterruptSignals", "DosOpen"};
    std::vector<std::string> sequence = fake::CallSequence();
    ASSERT_GE(sequence.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 5), expected);
    EXPECT_EQ(fake::CallsOf("BeginThread")[0].a, 12288u);
    auto priority = fake::CallsOf("DosSetPriority")[0];
    EXPECT_EQ(priority.a, PRTYS_THREAD);
    EXPECT_EQ(priority.b, PRTYC_TIMECRITICAL);
    EXPECT_EQ(priority.c, 15u);
    EXPECT_EQ(priority.d, 7u);  // the id BeginThread returned
    auto opens = fake::CallsOf("DosOpen");
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[0].name, "TIMER0$");
    EXPECT_EQ(opens[1].name, "Pelitrax.TRC");  // only looked at
    EXPECT_EQ(opens[2].name, "COM3");
    EXPECT_EQ(fake::CallSequence().back(), "DosClose");
    EXPECT_EQ(fake::CallsOf("DosClose").back().handle, 9u);
}

// A recording that never began is no success: each set-up failure keeps
// its message and the closing line, and ends with 1.
TEST_F(RunTest, ARecordingThatNeverBeganEndsWithOne) {
    struct Case {
        const char* what;
        APIRET portRc;    // DosOpen of COM1
        bool fifo;        // the UART has a receive FIFO
        APIRET lookRc;    // the look at the trace's name (2: no such file yet)
        APIRET createRc;  // DosOpen creating the trace
        APIRET headerRc;  // DosWrite of its header
        std::string out;  // after the banner, before the closing line
        std::string err;
    } cases[] = {
        {"no port", ERROR_FILE_NOT_FOUND, true, ERROR_FILE_NOT_FOUND, NO_ERROR, NO_ERROR,
         "COM1: DosOpen: rc=2\n", ""},
        {"a UART without FIFO", NO_ERROR, false, ERROR_FILE_NOT_FOUND, NO_ERROR, NO_ERROR, "",
         "Pelitrax requires a buffered COM-port, but COM1 has no UART with FIFO buffer\n\n"},
        {"a trace name that is no file", NO_ERROR, true, ERROR_OPEN_FAILED, NO_ERROR, NO_ERROR,
         "Pelitrax.TRC: not a regular file (a symbolic link, a FIFO or a device): "
         "no trace recorded\n",
         ""},
        {"a read-only folder", NO_ERROR, true, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, NO_ERROR,
         "Pelitrax.TRC: DosOpen: rc=5\n", ""},
        {"a full disk at the header", NO_ERROR, true, ERROR_FILE_NOT_FOUND, NO_ERROR,
         ERROR_DISK_FULL, "Pelitrax.TRC: DosWrite: rc=112\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::open = [c](const char* name, ULONG flags, ULONG, HFILE* h, ULONG* action) -> APIRET {
            APIRET rc = std::strcmp(name, "COM1") == 0 ? c.portRc
                        : std::strcmp(name, "Pelitrax.TRC") != 0
                            ? NO_ERROR
                            : ((flags & OPEN_ACTION_CREATE_IF_NEW) != 0 ? c.createRc : c.lookRc);
            if (rc != NO_ERROR) return rc;
            static HFILE next = 1;
            *h = next++;
            *action = std::strcmp(name, "Pelitrax.TRC") == 0 ? FILE_CREATED : FILE_EXISTED;
            return NO_ERROR;
        };
        fake::ioctl = [c](HFILE, ULONG category, ULONG function, void*, ULONG, ULONG*, void* data,
                          ULONG, ULONG*) -> APIRET {
            if (category == IOCTL_TIMER && function == TMR_GETCOUNTERADDR) {
                ULONG farAddress = 0x00470000;
                std::memcpy(data, &farAddress, sizeof farAddress);
            }
            if (category == IOCTL_ASYNC && function == ASYNC_GETDCBINFO) {
                DCB dcb = {};
                dcb.fbTimeout = c.fifo ? MODE_BUFFER_ENABLED : MODE_BUFFER_NONE;
                std::memcpy(data, &dcb, sizeof dcb);
            }
            return NO_ERROR;
        };
        fake::write = [c](HFILE, const void*, ULONG count, ULONG* actual) -> APIRET {
            *actual = c.headerRc == NO_ERROR ? count : 0;
            return c.headerRc;
        };
        Outcome run = Start({});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, std::string(BANNER) + c.out + "Pelitrax terminated.\n\n");
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(fake::CallsOf("DosRead").empty() && fake::CallsOf("DosReadTimed").empty())
            << "nothing was recorded";
    }
}

TEST_F(RunTest, NoKeyboardThreadEndsWithOne) {
    fake::beginThread = [](void (*)(void*), ULONG, void*) { return -1; };
    Outcome run = Start({});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.err, "Keyboard thread could not be started, Pelitrax terminated\n");
    EXPECT_TRUE(fake::CallsOf("DosSetPriority").empty());
    EXPECT_TRUE(fake::CallsOf("DosOpen").empty());
    EXPECT_EQ(fake::interruptSignalsIgnored, 0);
}

TEST_F(RunTest, NoTimerEndsWithFive) {
    fake::open = [](const char*, ULONG, ULONG, HFILE*, ULONG*) { return ERROR_FILE_NOT_FOUND; };
    Outcome run = Start({"2"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.err,
              "Failure accessing timer device, rc 2\n"
              "High Resolution timer (Timer0.Sys) not available\n");
    ASSERT_EQ(fake::CallsOf("DosOpen").size(), 1u) << "no port is opened";
    EXPECT_EQ(fake::interruptSignalsIgnored, 1);
}

// SIGTERM or SIGHUP during a recording: the pass ends, the summary and the
// closing line follow, exit 0.
TEST_F(RunTest, AStopRequestEndsTheRecordingLikeEsc) {
    fake::open = [](const char*, ULONG, ULONG, HFILE* h, ULONG* action) -> APIRET {
        static HFILE next = 1;
        *h = next++;
        *action = FILE_EXISTED;
        return NO_ERROR;
    };
    fake::ioctl = [](HFILE, ULONG category, ULONG function, void*, ULONG, ULONG*, void* data, ULONG,
                     ULONG*) -> APIRET {
        if (category == IOCTL_TIMER && function == TMR_GETCOUNTERADDR) {
            ULONG farAddress = 0x00470000;
            std::memcpy(data, &farAddress, sizeof farAddress);
        }
        if (category == IOCTL_ASYNC && function == ASYNC_GETDCBINFO) {
            DCB dcb = {};
            dcb.fbTimeout = MODE_BUFFER_ENABLED;
            std::memcpy(data, &dcb, sizeof dcb);
        }
        return NO_ERROR;
    };
    int reads = 0;
    fake::read = [&reads](HFILE, void*, ULONG, ULONG* actual) -> APIRET {
        *actual = 0;
        if (++reads == 3) fake::stopRequestHandler();  // the signal arrives while waiting
        return reads == 3 ? ERROR_INTERRUPT : NO_ERROR;
    };
    Outcome run = Start({"2"});
    EXPECT_EQ(run.exitCode, 0);
    // The fourth read, after the stop, takes what the port holds without
    // waiting.
    EXPECT_EQ(reads, 4);
    ASSERT_FALSE(fake::CallsOf("DosReadTimed").empty());
    EXPECT_EQ(fake::CallsOf("DosReadTimed").back().b, 0u);
    EXPECT_NE(run.out.find("Using port COM2\n\nData collection started\n"), std::string::npos)
        << run.out;
    // Four reads that brought nothing are no DosReads of the summary; the
    // stop request woke the wait.
    EXPECT_NE(run.out.find("0 DosReads, 0 receive errors"), std::string::npos) << run.out;
    EXPECT_EQ(fake::stopEventsPosted, 1);
    EXPECT_EQ(run.out.substr(run.out.size() - 22), "Pelitrax terminated.\n\n");
}

}  // namespace
