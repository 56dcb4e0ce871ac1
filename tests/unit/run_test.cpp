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
            if (std::strncmp(name, "COM", 3) == 0) return ERROR_FILE_NOT_FOUND;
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

TEST_F(RunTest, APortThatCannotBeOpenedEndsNormally) {
    Outcome run = Start({"3", "5"});  // only the first argument counts
    EXPECT_EQ(run.exitCode, 0);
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
    EXPECT_EQ(reads, 3);
    EXPECT_NE(run.out.find("Using port COM2\n\nData collection started\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("3 DosReads, 0 receive errors"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 22), "Pelitrax terminated.\n\n");
}

}  // namespace
