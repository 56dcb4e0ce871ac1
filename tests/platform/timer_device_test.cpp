// The Linux TIMER0$ device: open, the two requests, the far address and the
// counter it leads to, and OpenTimer/ElapsedMs on top of the real layer.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "clock/hrtimer.h"
#include "platform/osservices.h"

namespace {

constexpr ULONG TIMER_MODE = 0x2042;

ULONG MonotonicMs() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONG>(static_cast<unsigned long long>(now.tv_sec) * 1000u +
                              static_cast<unsigned long long>(now.tv_nsec) / 1000000u);
}

class TimerDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ULONG action = 0;
        ASSERT_EQ(DosOpen("TIMER0$", &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, TIMER_MODE,
                          nullptr),
                  NO_ERROR);
        EXPECT_EQ(action, FILE_EXISTED);
        EXPECT_NE(handle, 0u);
    }
    void TearDown() override { DosClose(handle); }

    APIRET AskAddress(ULONG* farAddress) {
        ULONG length = sizeof *farAddress;
        return DosDevIOCtl(handle, IOCTL_TIMER, TMR_GETCOUNTERADDR, nullptr, 0, nullptr, farAddress,
                           sizeof *farAddress, &length);
    }
    APIRET SetResolution(ULONG value) {
        ULONG length = sizeof value;
        return DosDevIOCtl(handle, IOCTL_TIMER, TMR_SETRESOLUTION, &value, sizeof value, &length,
                           nullptr, 0, nullptr);
    }

    HFILE handle = 0;
};

TEST_F(TimerDeviceTest, CounterReadsTheMonotonicClockInMilliseconds) {
    ULONG farAddress = 0;
    ASSERT_EQ(AskAddress(&farAddress), NO_ERROR);
    ASSERT_NE(farAddress, 0u);
    EXPECT_EQ(SetResolution(1), NO_ERROR);
    auto counter = static_cast<const TIMERCOUNTER*>(DosSelToFlat(farAddress));
    ASSERT_NE(counter, nullptr);

    // Each reading lies between two readings of the clock taken around it.
    ULONG before = MonotonicMs();
    ULONG first = ReadTimerCounter(counter);
    ULONG after = MonotonicMs();
    EXPECT_LE(first - before, after - before);

    // A 30 ms sleep lasts at least 30 ms; however long a loaded machine
    // stretches it, the counter advances with the clock that brackets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ULONG second = ReadTimerCounter(counter);
    ULONG end = MonotonicMs();
    EXPECT_GE(second - first, 29u);
    EXPECT_LE(second - first, end - before + 1);
}

TEST_F(TimerDeviceTest, RefusesWhatItDoesNotOffer) {
    EXPECT_EQ(SetResolution(10), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetResolution(0), ERROR_INVALID_PARAMETER);
    ULONG shortData = 0;
    EXPECT_EQ(DosDevIOCtl(handle, IOCTL_TIMER, TMR_GETCOUNTERADDR, nullptr, 0, nullptr, &shortData,
                          2, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosDevIOCtl(handle, IOCTL_TIMER, TMR_SETRESOLUTION, nullptr, 0, nullptr, nullptr, 0,
                          nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosDevIOCtl(handle, IOCTL_TIMER, 7, nullptr, 0, nullptr, nullptr, 0, nullptr),
              ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DosDevIOCtl(handle, IOCTL_ASYNC, TMR_GETCOUNTERADDR, nullptr, 0, nullptr, &shortData,
                          4, nullptr),
              ERROR_INVALID_CATEGORY);
    BYTE buffer[4];
    ULONG actual = 99;
    EXPECT_NE(DosRead(handle, buffer, sizeof buffer, &actual), NO_ERROR);
    EXPECT_EQ(actual, 0u);
}

TEST(TimerFarAddress, OnlyTheCountersAddressLeadsSomewhere) {
    EXPECT_EQ(DosSelToFlat(0), nullptr);
    EXPECT_EQ(DosSelToFlat(0x12340000), nullptr);
}

TEST(TimerOpenFlags, AnOpenThatWantsANewDeviceFails) {
    HFILE handle = 0;
    ULONG action = 0;
    EXPECT_NE(DosOpen("TIMER0$", &handle, &action, 0, 0,
                      OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, TIMER_MODE, nullptr),
              NO_ERROR);
    EXPECT_EQ(handle, 0u);
}

TEST(TimerOverTheRealLayer, OpenTimerAndElapsedMs) {
    TimerCounter = nullptr;
    TimerStart = 0;
    ::testing::internal::CaptureStderr();
    TimerHandle = OpenTimer(&TimerCounter);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(TimerHandle, 0u);
    ASSERT_NE(TimerCounter, nullptr);

    EXPECT_LE(ElapsedMs(), 1u);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ULONG elapsed = ElapsedMs();
    auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    EXPECT_GE(elapsed, 19u);
    EXPECT_LE(elapsed, static_cast<ULONG>(slept) + 2);
    EXPECT_EQ(DosClose(TimerHandle), NO_ERROR);
}

}  // namespace
