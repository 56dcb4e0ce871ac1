// The millisecond clock over the fake platform: the calls OpenTimer makes,
// each failing step with its own line on stderr, and ElapsedMs's arithmetic
// on scripted counter readings.
#include "clock/hrtimer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"

namespace {

class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetClockState(); }
};

constexpr ULONG FAR_COUNTER = 0x00470010;

// The driver's answer to function 3: a far address in the data block.
void AnswerCounterAddress(ULONG farAddress, APIRET rc = NO_ERROR) {
    fake::ioctl = [farAddress, rc](HFILE, ULONG, ULONG function, void*, ULONG, ULONG*, void* data,
                                   ULONG, ULONG*) {
        if (function == TMR_GETCOUNTERADDR) std::memcpy(data, &farAddress, sizeof farAddress);
        return rc;
    };
}

ULONG UlongOf(const std::vector<BYTE>& bytes) {
    ULONG value = 0;
    EXPECT_EQ(bytes.size(), 4u);
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

TEST_F(ClockTest, OpenTimerAsksForTheCounterThenTheResolution) {
    AnswerCounterAddress(FAR_COUNTER);
    const TIMERCOUNTER* counter = nullptr;
    HFILE handle = OpenTimer(&counter);

    EXPECT_EQ(handle, 1u);
    EXPECT_NE(counter, nullptr);
    EXPECT_EQ(fake::CallSequence(),
              (std::vector<std::string>{"DosOpen", "DosDevIOCtl", "DosDevIOCtl", "DosSelToFlat"}));
    fake::Call open = fake::CallsOf("DosOpen")[0];
    EXPECT_EQ(open.name, "TIMER0$");
    EXPECT_EQ(open.a, 0x0001u);
    EXPECT_EQ(open.b, 0x2042u);

    std::vector<fake::Call> ioctls = fake::CallsOf("DosDevIOCtl");
    fake::Call address = ioctls[0];
    EXPECT_EQ(address.handle, handle);
    EXPECT_EQ(address.a, 0x80u);
    EXPECT_EQ(address.b, 3u);
    EXPECT_EQ(address.parmMax, 0u);
    EXPECT_TRUE(address.parm.empty());
    EXPECT_EQ(address.dataMax, 4u);
    EXPECT_EQ(address.dataLen, 4);
    EXPECT_EQ(UlongOf(address.data), 0u) << "the far address is cleared before the request";

    fake::Call resolution = ioctls[1];
    EXPECT_EQ(resolution.a, 0x80u);
    EXPECT_EQ(resolution.b, 2u);
    EXPECT_EQ(resolution.parmMax, 4u);
    EXPECT_EQ(resolution.parmLen, 4);
    EXPECT_EQ(UlongOf(resolution.parm), 1u);
    EXPECT_EQ(resolution.dataMax, 0u);
    EXPECT_TRUE(resolution.data.empty());

    EXPECT_EQ(fake::CallsOf("DosSelToFlat")[0].a, FAR_COUNTER);
    EXPECT_TRUE(fake::CallsOf("DosClose").empty());
}

// One row per failing step: how the fake fails it, the line on stderr, and
// whether the device was open to be closed.
struct OpenFailure {
    const char* what;
    std::function<void()> script;
    const char* message;
    bool closes;
    size_t ioctls;  // requests sent before giving up
};

void PrintTo(const OpenFailure& row, std::ostream* out) {
    *out << row.what;
}

class OpenTimerFailureTest : public ClockTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenTimerFailureTest, PrintsItsLineClosesAndLeavesTheCounterAlone) {
    GetParam().script();
    const TIMERCOUNTER* counter = nullptr;
    ::testing::internal::CaptureStderr();
    HFILE handle = OpenTimer(&counter);
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(fake::CallsOf("DosDevIOCtl").size(), GetParam().ioctls);
    EXPECT_TRUE(fake::CallsOf("DosSelToFlat").empty());
    std::vector<fake::Call> closes = fake::CallsOf("DosClose");
    if (GetParam().closes) {
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].handle, 1u);
    } else {
        EXPECT_TRUE(closes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, OpenTimerFailureTest,
    ::testing::Values(
        OpenFailure{"NoDriver",
                    [] {
                        fake::open = [](const char*, ULONG, ULONG, HFILE*, ULONG*) {
                            return ERROR_FILE_NOT_FOUND;
                        };
                    },
                    "Failure accessing timer device, rc 2\n", false, 0},
        OpenFailure{"OpenFailsButGivesAHandle",
                    [] {
                        fake::open = [](const char*, ULONG, ULONG, HFILE* handle, ULONG*) {
                            *handle = 1;
                            return ERROR_ACCESS_DENIED;
                        };
                    },
                    "Failure accessing timer device, rc 5\n", true, 0},
        OpenFailure{"DeviceWasCreated",
                    [] {
                        fake::open = [](const char*, ULONG, ULONG, HFILE* handle, ULONG* action) {
                            *handle = 1;
                            *action = FILE_CREATED;
                            return NO_ERROR;
                        };
                    },
                    "Failure accessing timer device, rc 0\n", true, 0},
        OpenFailure{"CounterAddressRefused", [] { AnswerCounterAddress(FAR_COUNTER, 31); },
                    "Failure accessing timer value, rc 31\n", true, 1},
        // Success without an address: nothing to read, so function 3 has
        // failed; the resolution is not asked for.
        OpenFailure{"CounterAddressZero", [] { AnswerCounterAddress(0); },
                    "Failure accessing timer value, rc 0\n", true, 1},
        OpenFailure{"ResolutionRefused",
                    [] {
                        fake::ioctl = [](HFILE, ULONG, ULONG function, void*, ULONG, ULONG*,
                                         void* data, ULONG, ULONG*) -> APIRET {
                            if (function == TMR_SETRESOLUTION) return ERROR_INVALID_PARAMETER;
                            ULONG farAddress = FAR_COUNTER;
                            std::memcpy(data, &farAddress, sizeof farAddress);
                            return NO_ERROR;
                        };
                    },
                    "Failure setting timer resolution, rc 87\n", true, 2}),
    [](const ::testing::TestParamInfo<OpenFailure>& row) { return row.param.what; });

// A far address that the conversion cannot place is no counter either; the
// first reading would otherwise go through a null pointer.
TEST_F(ClockTest, AFarAddressThatLeadsNowhereFailsTheCounterStep) {
    AnswerCounterAddress(FAR_COUNTER);
    fake::selToFlat = [](ULONG) -> void* { return nullptr; };
    const TIMERCOUNTER* counter = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenTimer(&counter), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failure accessing timer value, rc 0\n");
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(fake::CallsOf("DosClose").size(), 1u);
}

TEST_F(ClockTest, FirstCallIsZeroOrOne) {
    fake::ScriptCounter({5000, 5000});
    EXPECT_EQ(ElapsedMs(), 0u);
    EXPECT_EQ(TimerStart, 5000u);

    TimerStart = 0;
    fake::ScriptCounter({5000, 5001, 5030});
    EXPECT_EQ(ElapsedMs(), 1u);
    EXPECT_EQ(ElapsedMs(), 30u) << "the zero point stays where the first call put it";
}

TEST_F(ClockTest, CountsAcrossTheCountersWrap) {
    fake::ScriptCounter({0xFFFFFFF0u, 0xFFFFFFF0u, 16});
    EXPECT_EQ(ElapsedMs(), 0u);
    EXPECT_EQ(ElapsedMs(), 32u);
}

TEST_F(ClockTest, AZeroReadingLeavesTheZeroPointToTheNextCall) {
    fake::ScriptCounter({0, 0, 700, 700, 705});
    EXPECT_EQ(ElapsedMs(), 0u);
    EXPECT_EQ(TimerStart, 0u);
    EXPECT_EQ(ElapsedMs(), 0u) << "not the 700 ms since the first call";
    EXPECT_EQ(TimerStart, 700u);
    EXPECT_EQ(ElapsedMs(), 5u);
}

}  // namespace
