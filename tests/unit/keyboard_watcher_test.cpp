// The keyboard watcher over the fake platform: what it sends to set the
// keyboard mode, its prompt, and what each sequence of key events does to
// the tones, StopFlag and the reads that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"

namespace {

constexpr BYTE FINAL = KBDTRF_FINAL_CHAR_IN;

// One answer of the fake KbdCharIn: rc 0 fills the record with the key; a
// failed read writes `key` all the same, so that a watcher that looked at
// the record after a failure would act on it.
struct KeyEvent {
    BYTE chChar;
    BYTE fbStatus;
    USHORT rc = 0;
};

// The events in turn, then end of input (rc 1) for ever.
void ScriptKeys(std::vector<KeyEvent> events) {
    auto next = std::make_shared<size_t>(0);
    fake::kbdCharIn = [events, next](KBDKEYINFO* key, USHORT) -> USHORT {
        if (*next >= events.size()) return 1;
        const KeyEvent& event = events[(*next)++];
        *key = KBDKEYINFO{};
        key->chChar = event.chChar;
        key->fbStatus = event.fbStatus;
        return event.rc;
    };
}

// The tones' thread runs to its end inside BeginThread, so that every pair
// has ended before the next key is read and the calls come in one order.
void RunThreadsAtOnce() {
    fake::beginThread = [](void (*start)(void*), ULONG, void* argument) {
        start(argument);
        return 8;
    };
}

class KeyboardWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProgramState();
        RunThreadsAtOnce();
    }
    void TearDown() override { ResetProgramState(); }
};

TEST_F(KeyboardWatcherTest, SetsAsciiModeOnTheStatusItReadThenPrompts) {
    std::vector<BYTE> cbSeen;
    fake::kbdGetStatus = [&cbSeen](KBDINFO* info) -> USHORT {
        cbSeen.push_back(static_cast<BYTE>(info->cb));
        *info = KBDINFO{10, 0x0009 | KEYBOARD_BINARY_MODE, 0x000D, 0x1234, 0x5678};
        return 0;
    };
    ScriptKeys({{0x1B, FINAL}});
    ::testing::internal::CaptureStdout();
    KeyboardWatcher(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Hit 'Esc'-key to terminate trace recording\n\n");

    EXPECT_EQ(cbSeen, std::vector<BYTE>{10});
    std::vector<fake::Call> set = fake::CallsOf("KbdSetStatus");
    ASSERT_EQ(set.size(), 1u);
    KBDINFO written;
    ASSERT_EQ(set[0].parm.size(), sizeof written);
    std::memcpy(&written, set[0].parm.data(), sizeof written);
    EXPECT_EQ(written.cb, 10);
    EXPECT_EQ(written.fsMask, 0x0008) << "the mask is replaced, not or-ed";
    EXPECT_EQ(written.chTurnAround, 0x000D);
    EXPECT_EQ(written.fsInterim, 0x1234);
    EXPECT_EQ(written.fsState, 0x5678);
}

struct KeySequence {
    const char* what;
    std::vector<KeyEvent> events;
    const char* calls;  // after the mode is set: R a key read, B the tones' thread, T a tone
    char flag;          // StopFlag afterwards
};

void PrintTo(const KeySequence& row, std::ostream* out) {
    *out << row.what;
}

class KeySequenceTest : public KeyboardWatcherTest,
                        public ::testing::WithParamInterface<KeySequence> {};

TEST_P(KeySequenceTest, TonesFlagAndReads) {
    const KeySequence& row = GetParam();
    ScriptKeys(row.events);
    ::testing::internal::CaptureStdout();
    KeyboardWatcher(nullptr);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(StopFlag.load(), row.flag);
    std::vector<std::string> expected = {"KbdGetStatus", "KbdSetStatus"};
    for (const char* c = row.calls; *c != 0; ++c) {
        expected.push_back(*c == 'R' ? "KbdCharIn" : *c == 'B' ? "BeginThread" : "DosBeep");
    }
    // Esc wakes the capture loop from its wait for the line.
    if (row.flag == '+') expected.push_back("PostStopEvent");
    EXPECT_EQ(fake::CallSequence(), expected);
    for (const fake::Call& read : fake::CallsOf("KbdCharIn")) EXPECT_EQ(read.a, IO_WAIT);
    std::vector<fake::Call> beeps = fake::CallsOf("DosBeep");
    for (size_t i = 0; i < beeps.size(); ++i) {
        EXPECT_EQ(beeps[i].a, i % 2 == 0 ? 800u : 400u);
        EXPECT_EQ(beeps[i].b, 50u);
    }
    for (const fake::Call& start : fake::CallsOf("BeginThread")) EXPECT_GT(start.a, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeySequenceTest,
    ::testing::Values(
        KeySequence{"EscFirst", {{0x1B, FINAL}, {'a', FINAL}}, "R", '+'},
        KeySequence{"KeysThenEsc",
                    {{'a', FINAL}, {0x00, FINAL}, {0xE0, FINAL}, {0x1B, FINAL}},
                    "RBTTRBTTRBTTR",
                    '+'},
        KeySequence{"EscCodeWithoutFinalBit", {{0x1B, 0}, {'x', FINAL}}, "RBTTRBTTR", '-'},
        KeySequence{"EndOfInputAtOnce", {}, "R", '-'},
        KeySequence{"EndOfInputAfterAKey", {{'q', FINAL}}, "RBTTR", '-'},
        // A failed read leaves nothing to act on, whatever the record holds.
        KeySequence{"FailedReadWithAStaleKey", {{'q', FINAL, 30}}, "R", '-'},
        KeySequence{"FailedReadWithAStaleEsc", {{'z', FINAL}, {0x1B, FINAL, 21}}, "RBTTR", '-'}),
    [](const ::testing::TestParamInfo<KeySequence>& row) { return row.param.what; });

// A paste: keys, then Esc, all there at once, while the first key's tones
// sound on their own thread (each tone here lasts until Esc has been acted
// on).  Esc stops at once, and the keys that came during the tones get
// none.
TEST_F(KeyboardWatcherTest, TonesNeverHoldOffEsc) {
    ScriptKeys({{'a', FINAL}, {'b', FINAL}, {'c', FINAL}, {0x1B, FINAL}});
    std::mutex lock;
    std::vector<std::thread> toneThreads;
    fake::beginThread = [&](void (*start)(void*), ULONG, void* argument) {
        std::lock_guard<std::mutex> guard(lock);
        toneThreads.emplace_back(start, argument);
        return 8;
    };
    // A watcher that waits for its tones never gets to Esc: its first tone
    // gives up after a while, and the ones after it end at once.
    std::atomic<bool> gaveUp{false};
    fake::beep = [&gaveUp](ULONG, ULONG) -> APIRET {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (StopFlag.load() != '+' && !gaveUp.load()) {
            if (std::chrono::steady_clock::now() > giveUp) gaveUp.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return NO_ERROR;
    };
    ::testing::internal::CaptureStdout();
    KeyboardWatcher(nullptr);
    ::testing::internal::GetCapturedStdout();
    {
        std::lock_guard<std::mutex> guard(lock);
        for (std::thread& thread : toneThreads) thread.join();
    }

    EXPECT_EQ(StopFlag.load(), '+');
    EXPECT_FALSE(gaveUp.load()) << "Esc waited for the tones";
    EXPECT_EQ(fake::CallsOf("KbdCharIn").size(), 4u);
    EXPECT_EQ(fake::CallsOf("BeginThread").size(), 1u) << "b and c came while the tones sounded";
    std::vector<fake::Call> beeps = fake::CallsOf("DosBeep");
    ASSERT_EQ(beeps.size(), 2u);
    EXPECT_EQ(beeps[0].a, 800u);
    EXPECT_EQ(beeps[1].a, 400u);
}

// Without a thread for the tones a key gets none, and the next key tries
// again: the reads and Esc go on as ever.
TEST_F(KeyboardWatcherTest, NoThreadForTheTonesCostsOnlyTheTones) {
    fake::beginThread = [](void (*)(void*), ULONG, void*) { return -1; };
    ScriptKeys({{'a', FINAL}, {'b', FINAL}, {0x1B, FINAL}});
    ::testing::internal::CaptureStdout();
    KeyboardWatcher(nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(StopFlag.load(), '+');
    EXPECT_EQ(fake::CallsOf("BeginThread").size(), 2u);
    EXPECT_TRUE(fake::CallsOf("DosBeep").empty());
}

TEST_F(KeyboardWatcherTest, AStopRequestedBeforehandReadsNoKey) {
    StopFlag.store('+');
    ScriptKeys({{'a', FINAL}});
    ::testing::internal::CaptureStdout();
    KeyboardWatcher(nullptr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fake::CallsOf("KbdCharIn").empty());
    EXPECT_EQ(fake::CallsOf("KbdSetStatus").size(), 1u) << "the mode is set all the same";
}

// The watcher on a thread of its own while this thread tests the flag as
// the capture loop does.  Each key waits for the reader to have looked at
// the flag, so store and loads really overlap; ThreadSanitizer checks them.
TEST_F(KeyboardWatcherTest, FlagPassesBetweenThreads) {
    std::mutex lock;
    std::condition_variable turn;
    int looks = 0;
    int keysGiven = 0;
    fake::kbdCharIn = [&](KBDKEYINFO* key, USHORT) -> USHORT {
        std::unique_lock<std::mutex> guard(lock);
        turn.wait(guard, [&] { return looks > keysGiven; });
        *key = KBDKEYINFO{};
        key->chChar = keysGiven < 3 ? 'k' : 0x1B;
        key->fbStatus = FINAL;
        ++keysGiven;
        return 0;
    };
    ::testing::internal::CaptureStdout();
    std::thread watcher(KeyboardWatcher, nullptr);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (StopFlag.load() != '+' && std::chrono::steady_clock::now() < giveUp) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++looks;
        }
        turn.notify_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        looks = 1000;  // should the flag never have come: let the watcher run out
    }
    turn.notify_one();
    watcher.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(StopFlag.load(), '+');
    EXPECT_EQ(keysGiven, 4);
    EXPECT_EQ(fake::CallsOf("DosBeep").size(), 6u);
}

}  // namespace
