// The capture loop through the fake platform: how characters become
// records, what receive errors and failed writes do, and the summary.
#include "trace/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock/hrtimer.h"
#include "common/program.h"
#include "serial/comport.h"
#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"
#include "trace/status.h"
#include "trace/tracefile.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr ULONG COUNTER_BASE = 5000;

// What the line does at one read: characters (none: the read times out),
// the time of the read in ms since recording start, the read's rc and the
// error word that the following query reports.
struct Step {
    Bytes chars;
    ULONG atMs = 0;
    APIRET rc = NO_ERROR;
    USHORT comErr = 0;
    bool esc = false;  // Esc is pressed while this read waits
};

struct Record {
    ULONG time;
    Bytes chars;
};

Bytes Burst(size_t n, BYTE first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + i);
    return b;
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProgramState();
        fake::counterValue = COUNTER_BASE;
        steps.clear();
        next = 0;
        current = Step{};
        queryRc = NO_ERROR;
        endMs = 1000;
        fake::ioctl = [this](HFILE, ULONG category, ULONG function, void*, ULONG, ULONG*,
                             void* data, ULONG, ULONG*) -> APIRET {
            if (category == IOCTL_ASYNC && function == ASYNC_GETDCBINFO) {
                DCB dcb = {};
                dcb.fbTimeout = MODE_BUFFER_ENABLED;
                std::memcpy(data, &dcb, sizeof dcb);
            }
            if (category == IOCTL_ASYNC && function == ASYNC_GETCOMMERROR) {
                USHORT word = current.comErr;
                std::memcpy(data, &word, sizeof word);
                return queryRc;
            }
            return NO_ERROR;
        };
        fake::read = [this](HFILE, void* buffer, ULONG count, ULONG* actual) -> APIRET {
            *actual = 0;
            if (next >= steps.size()) {
                // The script is played: the user presses Esc.  A read after
                // a stop finds the port empty at once.
                if (StopFlag.load() != '+') fake::counterValue = COUNTER_BASE + endMs;
                StopFlag.store('+');
                return NO_ERROR;
            }
            current = steps[next];
            Step& step = steps[next];
            fake::counterValue = COUNTER_BASE + step.atMs;
            ULONG n = static_cast<ULONG>(step.chars.size()) < count
                          ? static_cast<ULONG>(step.chars.size())
                          : count;
            if (n > 0) std::memcpy(buffer, step.chars.data(), n);
            *actual = n;
            step.chars.erase(step.chars.begin(), step.chars.begin() + n);
            // What did not fit in this read is there for the next one.
            if (step.chars.empty()) ++next;
            if (step.esc) StopFlag.store('+');
            return step.rc;
        };
    }

    // Runs one recording and returns what it printed on standard output.
    std::string Record() {
        testing::internal::CaptureStdout();
        RecordTrace(0);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // The same with the status line asked for; its standard error too.
    std::string RecordWithStatusLine(std::string* err) {
        RecordingSettings settings = {0, nullptr, nullptr, true, true};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RecordTrace(settings);
        std::fflush(stdout);
        std::fflush(stderr);
        *err = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    HFILE TraceHandle() const {
        auto opens = fake::CallsOf("DosOpen");
        return opens.size() >= 2 ? 2 : 0;  // the port is opened first
    }

    std::vector<::Record> Records() const {
        std::vector<::Record> records;
        const Bytes& file = fake::written[TraceHandle()];
        size_t at = TRACE_HEAD_SIZE;
        while (at + TRACE_HEAD_SIZE <= file.size()) {
            ::Record r;
            std::memcpy(&r.time, &file[at], 4);
            EXPECT_EQ(file[at + 4], TRACE_TAG);
            EXPECT_EQ(file[at + 5], TRACE_KIND_PACKET);
            size_t n = file[at + 6];
            r.chars.assign(file.begin() + at + 7, file.begin() + at + 7 + n);
            records.push_back(r);
            at += TRACE_HEAD_SIZE + n;
        }
        EXPECT_EQ(at, file.size());
        return records;
    }

    // The port reads in order: DosRead with the DCB's time-out and
    // DosReadTimed with a wait of its own.
    static std::vector<fake::Call> PortReads() {
        std::vector<fake::Call> reads;
        for (const fake::Call& call : fake::calls) {
            if (call.op == "DosRead" || call.op == "DosReadTimed") reads.push_back(call);
        }
        return reads;
    }

    std::vector<size_t> RecordLengths() const {
        std::vector<size_t> lengths;
        for (const ::Record& r : Records()) lengths.push_back(r.chars.size());
        return lengths;
    }

    std::vector<Step> steps;
    size_t next = 0;
    Step current;
    APIRET queryRc = NO_ERROR;
    ULONG endMs = 1000;
};

TEST_F(CaptureTest, ABurstIsCutInEighteensAndItsRemainderAtTheSilence) {
    steps = {{Burst(40), 100}, {{}, 112}};
    endMs = 2000;
    std::string out = Record();

    auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].chars, Burst(18, 0));
    EXPECT_EQ(records[1].chars, Burst(18, 18));
    EXPECT_EQ(records[2].chars, Burst(4, 36));
    // 18s are stamped when read, the remainder when the silence closed it.
    EXPECT_EQ(records[0].time, 100u);
    EXPECT_EQ(records[1].time, 100u);
    EXPECT_EQ(records[2].time, 112u);

    EXPECT_EQ(out,
              "Using port COM1\n"
              "\nData collection started\n"
              "Recordingtime 2.000 seconds\n"
              "2 DosReads, 0 receive errors, 0% maximum buffer utilisation\n"
              "40 bytes read, 40 bytes recorded\n"
              "3 packets, average 1 packets/second\n");
    // Port closed before the trace file, at the very end.
    auto closes = fake::CallsOf("DosClose");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].handle, 1u);
    EXPECT_EQ(closes[1].handle, 2u);
}

// While no character waits to be cut the loop waits for the line without a
// time limit: a quiet line costs one wait, however long it stays quiet.  The
// 0.01 s read time-out runs only while a remainder waits for its silence.
TEST_F(CaptureTest, TheLoopWaitsWithoutLimitWhileNothingWaitsToBeCut) {
    steps = {{Burst(20), 100}, {Burst(3, 20), 103}, {{}, 114}, {Burst(18, 40), 5000}};
    std::string out = Record();
    EXPECT_EQ(RecordLengths(), (std::vector<size_t>{18, 5, 18}));
    std::vector<std::pair<std::string, ULONG>> waits;
    for (const fake::Call& read : PortReads()) {
        waits.push_back({read.op, read.op == "DosReadTimed" ? read.b : 0});
    }
    std::vector<std::pair<std::string, ULONG>> expected = {
        {"DosReadTimed", INDEFINITE_WAIT},  // nothing pending: the 20 arrive
        {"DosRead", 0},                     // 2 pending: the 3 arrive
        {"DosRead", 0},                     // 5 pending: the silence cuts them
        {"DosReadTimed", INDEFINITE_WAIT},  // the next burst, seconds later
        {"DosReadTimed", INDEFINITE_WAIT},  // the end (Esc)
        {"DosReadTimed", 0},                // what the port holds at the stop
    };
    EXPECT_EQ(waits, expected);
    // Counted are the reads that brought something or cut a remainder.
    EXPECT_NE(out.find("4 DosReads,"), std::string::npos) << out;
}

// The status line: drawn once a second where standard error is a terminal,
// the waits cut to the next redraw, wiped before a message and before the
// summary; nothing at all where standard error is not a terminal.
TEST_F(CaptureTest, TheStatusLineIsDrawnOnlyOnATerminal) {
    steps = {{Burst(36), 400},
             {{}, 1000},
             {Burst(2, 1), 1500},
             {{}, 1510},
             {Burst(1), 1800, NO_ERROR, FRAMING_ERROR},
             {{}, 1810},
             {{}, 4200}};
    endMs = 4300;
    fake::stderrIsTerminal = true;
    std::string err;
    std::string out = RecordWithStatusLine(&err);
    const std::string first = "0:00:01  2 packets  36 bytes  0 receive errors  2 packets/s";
    const std::string second = "0:00:04  4 packets  39 bytes  1 receive errors  no signal for 2 s";
    EXPECT_EQ(err, "\r" + first + "\r" + std::string(first.size(), ' ') + "\r" + "\r" + second +
                       "\r" + std::string(second.size(), ' ') + "\r")
        << err;
    EXPECT_NE(out.find("COM1: Read Error: ComErr=0008\n"), std::string::npos) << out;
    std::vector<ULONG> timedWaits;
    for (const fake::Call& read : fake::CallsOf("DosReadTimed")) timedWaits.push_back(read.b);
    // Each wait with nothing pending ends at the next redraw: at 0 and 400
    // ms the first (at 1000), at 1000, 1510 and 1810 the second (at 2000),
    // which comes late, with the read that ends at 4200.
    // Then the read after the stop, which does not wait.
    EXPECT_EQ(timedWaits, (std::vector<ULONG>{1000, 600, 1000, 490, 190, 1000, 0}));

    SetUp();
    steps = {{Burst(36), 400}, {{}, 1000}, {{}, 4200}};
    endMs = 4300;
    out = RecordWithStatusLine(&err);
    EXPECT_EQ(err, "");
    auto waits = fake::CallsOf("DosReadTimed");
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back().b, 0u) << "the read after the stop";
    waits.pop_back();
    for (const fake::Call& read : waits) EXPECT_EQ(read.b, INDEFINITE_WAIT);
}

// What a terminal shows on its one line after `sent`: a carriage return
// goes back to the start, every other byte overwrites one place.
std::string ShownLine(const std::string& sent) {
    std::string line;
    size_t at = 0;
    for (char c : sent) {
        if (c == '\r') {
            at = 0;
            continue;
        }
        if (at == line.size()) line.push_back(c);
        line[at++] = c;
    }
    return line;
}

// A terminal that has stopped reading takes part of a drawing or none of
// it; the loop goes on as before, and a wipe that finds room again leaves
// nothing of any line behind, wherever the terminal filled up.
TEST_F(CaptureTest, AFullTerminalDropsTheStatusLineNotTheRecording) {
    // Drawn at 1000 (long), 2000 (short, over the long one), 4200 (long)
    // and 5200 (short); wiped for the message at 4900.
    const std::vector<Step> script = {{{}, 1000},
                                      {Burst(36), 1400},
                                      {{}, 2000},
                                      {{}, 4200},
                                      {Burst(1), 4900, NO_ERROR, FRAMING_ERROR},
                                      {{}, 4910},
                                      {{}, 5200}};
    auto record = [&](ULONG room, std::string* err) {
        SetUp();
        steps = script;
        endMs = 5300;  // before the next drawing is due
        fake::stderrIsTerminal = true;
        fake::terminalRoom = room;
        // The terminal reads again once the script has played: the end's
        // wipe finds room.
        auto play = fake::read;
        fake::read = [this, play](HFILE h, void* buffer, ULONG count, ULONG* actual) {
            if (next >= steps.size()) fake::terminalRoom = 0xFFFFFFFF;
            return play(h, buffer, count, actual);
        };
        std::string out = RecordWithStatusLine(err);
        return std::make_pair(out, Records());
    };
    std::string all;
    auto free = record(0xFFFFFFFF, &all);
    ASSERT_GT(all.size(), 300u) << "drawings short and long, a wipe between";
    for (ULONG room = 0; room < all.size(); ++room) {
        std::string err;
        auto full = record(room, &err);
        EXPECT_EQ(full.first, free.first) << room;
        ASSERT_EQ(full.second.size(), free.second.size()) << room;
        for (size_t i = 0; i < free.second.size(); ++i) {
            EXPECT_EQ(full.second[i].chars, free.second[i].chars) << room;
            EXPECT_EQ(full.second[i].time, free.second[i].time) << room;
        }
        // What the terminal took while full came in order; then only the
        // end's wipe.
        EXPECT_EQ(err.substr(0, room), all.substr(0, room)) << room;
        EXPECT_LE(err.size(), room + 2 + STATUS_TEXT_SIZE) << room;
        EXPECT_EQ(ShownLine(err).find_first_not_of(' '), std::string::npos)
            << room << ": " << ShownLine(err);
    }
}

TEST(StatusLineText, CountsRateAndSilence) {
    struct Case {
        ULONG elapsedMs, packets, bytes, errors, intervalPackets, intervalMs, silentMs;
        const char* text;
    } cases[] = {
        {0, 0, 0, 0, 0, 1000, 0, "0:00:00  0 packets  0 bytes  0 receive errors  0 packets/s"},
        {83000, 16000, 288000, 0, 266, 1000, 3,
         "0:01:23  16000 packets  288000 bytes  0 receive errors  266 packets/s"},
        {3723000, 5, 90, 2, 7, 1400, 999,
         "1:02:03  5 packets  90 bytes  2 receive errors  5 packets/s"},
        {4000, 0, 0, 0, 0, 1000, 4000,
         "0:00:04  0 packets  0 bytes  0 receive errors  no signal for 4 s"},
        {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 1, 4294967295u,
         "1193:02:47  4294967295 packets  4294967295 bytes  4294967295 receive errors  "
         "no signal for 4294967 s"},
    };
    for (const Case& c : cases) {
        CaptureCounts counts = {};
        counts.packets = c.packets;
        counts.bytesRead = c.bytes;
        counts.receiveErrors = c.errors;
        char text[STATUS_TEXT_SIZE];
        FormatStatusLine(text, sizeof text, c.elapsedMs, counts, c.intervalPackets, c.intervalMs,
                         c.silentMs);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(CaptureTest, RecordBoundariesDependOnCountsAndSilencesOnly) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<size_t> lengths;
    } cases[] = {
        {"36 leave nothing for the silence", {{Burst(36), 1}, {{}, 2}}, {18, 18}},
        {"exactly 18", {{Burst(18), 1}, {{}, 2}}, {18}},
        {"18 spread over reads", {{Burst(5), 1}, {Burst(7), 2}, {Burst(6), 3}, {{}, 4}}, {18}},
        {"two bursts", {{Burst(5), 1}, {{}, 2}, {Burst(3), 3}, {{}, 4}}, {5, 3}},
        {"a silence with nothing pending", {{{}, 1}, {{}, 2}}, {}},
        {"Esc during a burst keeps its remainder", {{Burst(25), 1, NO_ERROR, 0, true}}, {18, 7}},
        // A signal that cuts a wait short says nothing about the line.
        {"an interrupted wait is no silence",
         {{Burst(5), 1}, {{}, 2, ERROR_INTERRUPT}, {Burst(13), 3}, {{}, 4}},
         {18}},
    };
    for (Case& c : cases) {
        SetUp();
        steps = c.steps;
        Record();
        EXPECT_EQ(RecordLengths(), c.lengths) << c.what;
    }
}

// A stop ends the read time-out's wait too, so the silence that would cut
// a burst's end never comes: whatever is still pending when the loop ends
// becomes records before the summary, stamped at the end.
TEST_F(CaptureTest, WhatIsPendingAtTheEndIsRecorded) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<size_t> lengths;
    } cases[] = {
        {"a stop within the read time-out after a burst",
         {{Burst(5), 1}, {{}, 3, ERROR_INTERRUPT, 0, true}},
         {5}},
        {"a stop while the rest of a burst arrives",
         {{Burst(12), 1}, {Burst(11, 12), 2, NO_ERROR, 0, true}},
         {18, 5}},
        {"characters held back by a receive error",
         {{Burst(12), 1},
          {Burst(10, 12), 2, NO_ERROR, FRAMING_ERROR},
          {{}, 3, ERROR_INTERRUPT, 0, true}},
         {18, 4}},
        {"a port that has gone away", {{Burst(5), 1}, {{}, 2, ERROR_NOT_READY}}, {5}},
    };
    for (Case& c : cases) {
        SetUp();
        steps = c.steps;
        std::string out = Record();
        ASSERT_EQ(RecordLengths(), c.lengths) << c.what;
        size_t total = 0;
        for (size_t n : c.lengths) total += n;
        std::string counts =
            std::to_string(total) + " bytes read, " + std::to_string(total) + " bytes recorded\n";
        EXPECT_NE(out.find(counts), std::string::npos) << c.what << "\n" << out;
        // Stamped when the loop ended, at the clock of its last read.
        EXPECT_EQ(Records().back().time, c.steps.back().atMs) << c.what;
    }
}

// Characters that reached the port before a stop but were not read when
// the stop ended the pass are read after it, without waiting (a live line
// never goes quiet), and recorded with the rest: at most two reads, the
// second only when the first filled the ring up to its end.  The step
// after the stop is what the port holds at that moment.
TEST_F(CaptureTest, WhatThePortHoldsAtAStopIsRecorded) {
    // 4086 characters in 18s and 4 at a silence put head and tail at 4090,
    // 6 places before the ring's end.
    std::vector<Step> nearTheEnd;
    for (int i = 0; i < 227; ++i) nearTheEnd.push_back({Burst(18), 1});
    nearTheEnd.push_back({Burst(4), 2});
    nearTheEnd.push_back({{}, 3});
    const std::vector<size_t> nearTheEndLengths = [] {
        std::vector<size_t> lengths(227, 18);
        lengths.push_back(4);
        return lengths;
    }();
    struct Case {
        const char* what;
        bool fromNearTheEnd;
        std::vector<Step> steps;
        std::vector<size_t> lengths;  // after those of nearTheEnd
        size_t readsAfterTheStop;
        unsigned receiveErrors;
    } cases[] = {
        {"a quiet line's wait stopped",
         false,
         {{{}, 5, ERROR_INTERRUPT, 0, true}, {Burst(7), 5}},
         {7},
         1,
         0},
        {"behind the rest of a burst",
         false,
         {{Burst(5), 1}, {{}, 3, ERROR_INTERRUPT, 0, true}, {Burst(7, 5), 3}},
         {12},
         1,
         0},
        {"a stop as a read brings characters",
         false,
         {{Burst(12), 1, NO_ERROR, 0, true}, {Burst(11, 12), 1}},
         {18, 5},
         1,
         0},
        {"behind characters held back by a receive error",
         false,
         {{Burst(12), 1}, {Burst(10, 12), 2, NO_ERROR, FRAMING_ERROR, true}, {Burst(3, 22), 2}},
         {18, 7},
         1,
         1},
        {"with a receive error of their own",
         false,
         {{Burst(5), 1, NO_ERROR, 0, true}, {Burst(3, 5), 1, NO_ERROR, PARITY_ERROR}},
         {8},
         1,
         1},
        {"past the ring's end",
         true,
         {{{}, 4, ERROR_INTERRUPT, 0, true}, {Burst(20, 100), 4}},
         {18, 2},
         2,
         0},
        // 6 up to the ring's end, then 4089 up to the tail: the ring is full.
        {"a port that never runs dry",
         true,
         {{{}, 4, ERROR_INTERRUPT, 0, true}, {Burst(10000), 4}},
         [] {
             std::vector<size_t> lengths(227, 18);
             lengths.push_back(9);
             return lengths;
         }(),
         2,
         0},
    };
    for (Case& c : cases) {
        SetUp();
        if (c.fromNearTheEnd) steps = nearTheEnd;
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        Bytes arrived;
        for (const Step& step : steps) {
            arrived.insert(arrived.end(), step.chars.begin(), step.chars.end());
        }
        std::string out = Record();

        std::vector<size_t> lengths = c.fromNearTheEnd ? nearTheEndLengths : std::vector<size_t>{};
        lengths.insert(lengths.end(), c.lengths.begin(), c.lengths.end());
        ASSERT_EQ(RecordLengths(), lengths) << c.what;
        size_t total = 0;
        for (size_t n : lengths) total += n;
        std::string counts =
            std::to_string(total) + " bytes read, " + std::to_string(total) + " bytes recorded\n";
        EXPECT_NE(out.find(counts), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find(" DosReads, " + std::to_string(c.receiveErrors) + " receive errors"),
                  std::string::npos)
            << c.what << "\n"
            << out;
        // Every character in arrival order, the last ones included; of
        // the port that never runs dry, what the ring had room for.
        Bytes recorded;
        for (const ::Record& r : Records()) {
            recorded.insert(recorded.end(), r.chars.begin(), r.chars.end());
        }
        EXPECT_TRUE(recorded == Bytes(arrived.begin(), arrived.begin() + total)) << c.what;
        // The reads after the stop do not wait, and are the last.
        auto reads = PortReads();
        ASSERT_GE(reads.size(), c.readsAfterTheStop) << c.what;
        for (size_t i = 0; i < reads.size(); ++i) {
            bool afterTheStop = i >= reads.size() - c.readsAfterTheStop;
            bool noWait = reads[i].op == "DosReadTimed" && reads[i].b == 0;
            EXPECT_EQ(noWait, afterTheStop) << c.what << ": read " << i;
        }
    }
}

TEST_F(CaptureTest, APacketThatWrapsTheRingKeepsArrivalOrder) {
    // 4086 characters in 18s and 4 at a silence put head and tail at 4090.
    for (int i = 0; i < 227; ++i) steps.push_back({Burst(18), 1});
    steps.push_back({Burst(4), 2});
    steps.push_back({{}, 3});
    steps.push_back({Burst(18, 100), 4});  // positions 4090..4095, then 0..11
    steps.push_back({{}, 5});
    Record();
    auto records = Records();
    ASSERT_EQ(records.size(), 229u);
    EXPECT_EQ(records.back().chars, Burst(18, 100));
    // The read stopped at the ring's end and the rest came with the next;
    // the last read is the one after the stop.
    auto reads = PortReads();
    ASSERT_EQ(reads.size(), 234u);
    EXPECT_EQ(reads[229].a, 6u);
}

TEST_F(CaptureTest, AReceiveErrorHoldsCharactersUntilAGoodPass) {
    steps = {{Burst(12), 1},
             {Burst(10, 12), 2, NO_ERROR, FRAMING_ERROR},
             {{}, 3},
             {Burst(5, 22), 4},
             {{}, 5}};
    std::string out = Record();
    EXPECT_NE(out.find("COM1: Read Error: ComErr=0008\n"), std::string::npos) << out;
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);  // one 18, and the 9 left over at the final silence
    EXPECT_EQ(records[0].chars, Burst(18, 0));
    EXPECT_EQ(records[0].time, 4u);
    EXPECT_EQ(records[1].chars, Burst(9, 18));
    // Counted: the three reads that brought characters and the silence that
    // cut the 9; not the silence with 22 held back, nor the last wait.
    EXPECT_NE(out.find("4 DosReads, 1 receive errors"), std::string::npos) << out;
}

TEST_F(CaptureTest, AFailedQueryHoldsCharactersWithoutCountingAnError) {
    queryRc = ERROR_GEN_FAILURE;
    steps = {{Burst(20), 1}, {{}, 2}};
    std::string out = Record();
    EXPECT_NE(out.find("COM1: QueryComErr: rc=31\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 receive errors"), std::string::npos) << out;
    // The 20 pending are neither cut nor written at the silence (at 2 ms);
    // they are cut only when the recording ends (at 1000 ms).
    auto records = Records();
    ASSERT_EQ(RecordLengths(), (std::vector<size_t>{18, 2}));
    EXPECT_EQ(records[0].time, endMs);
    EXPECT_EQ(records[1].time, endMs);
}

TEST_F(CaptureTest, AFailedEighteenIsLostAndRecordingGoesOn) {
    int writes = 0;
    fake::write = [&](HFILE h, const void* buffer, ULONG count, ULONG* actual) -> APIRET {
        if (h == 2 && ++writes == 3) return ERROR_DISK_FULL;  // header, first 18, second 18
        const BYTE* b = static_cast<const BYTE*>(buffer);
        fake::written[h].insert(fake::written[h].end(), b, b + count);
        *actual = count;
        return NO_ERROR;
    };
    steps = {{Burst(54), 1}, {Burst(3, 54), 2}, {{}, 3}};
    std::string out = Record();
    EXPECT_NE(out.find("Pelitrax.TRC: DosWrite: rc=112\n"), std::string::npos) << out;
    auto records = Records();
    // The failed write stopped the cutting of that pass: the third 18 went
    // with the next pass that brought characters.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].chars, Burst(18, 0));
    EXPECT_EQ(records[1].chars, Burst(18, 36));
    EXPECT_EQ(records[2].chars, Burst(3, 54));
    EXPECT_NE(out.find("57 bytes read, 39 bytes recorded\n"), std::string::npos) << out;
}

// Whatever a failed write left in the file is taken off again: the trace
// reads to its end, and the summary counts what a reader finds there.
TEST_F(CaptureTest, WhatAFailedWriteLeftIsCutOffAndCountedAsLost) {
    struct Case {
        const char* what;
        int failingWrite;  // of the trace file, the header first
        ULONG stored;
        APIRET rc;
        std::vector<size_t> lengths;  // of the records the file holds
    } cases[] = {
        {"an 18 cut short", 3, 10, NO_ERROR, {18, 18, 3}},
        {"an 18 refused after part of it", 3, 24, ERROR_DISK_FULL, {18, 18, 3}},
        {"the remainder cut short", 5, 9, NO_ERROR, {18, 18, 18}},
    };
    for (const Case& c : cases) {
        SetUp();
        const auto store = fake::write;
        int writes = 0;
        fake::write = [&](HFILE h, const void* buffer, ULONG count, ULONG* actual) -> APIRET {
            if (h != TraceHandle() || ++writes != c.failingWrite) {
                return store(h, buffer, count, actual);
            }
            store(h, buffer, c.stored, actual);
            return c.rc;
        };
        steps = {{Burst(54), 1}, {Burst(3, 54), 2}, {{}, 3}};
        std::string out = Record();

        EXPECT_EQ(RecordLengths(), c.lengths) << c.what;  // and the file ends with its last record
        unsigned long read = 0, recorded = 0, packets = 0;
        size_t at = out.find(" bytes read, ");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + out.rfind('\n', at) + 1,
                              "%lu bytes read, %lu bytes recorded\n%lu packets", &read, &recorded,
                              &packets),
                  3)
            << out;
        size_t found = 0;
        for (size_t n : c.lengths) found += n;
        EXPECT_EQ(recorded, found) << c.what;
        EXPECT_EQ(packets, c.lengths.size()) << c.what;
    }
}

// A disk that stays full: every lost record is in the messages, the last
// failure too (the remainder's, which ends the recording), before the
// summary.
TEST_F(CaptureTest, AFullDiskReportsEveryRecordLostBeforeTheSummary) {
    fake::write = [](HFILE h, const void* buffer, ULONG count, ULONG* actual) -> APIRET {
        if (h != 2 || !fake::written[h].empty()) return ERROR_DISK_FULL;
        fake::written[h].assign(static_cast<const BYTE*>(buffer),
                                static_cast<const BYTE*>(buffer) + count);  // the header
        *actual = count;
        return NO_ERROR;
    };
    for (ULONG ms = 0; ms < 2400; ms += 50) steps.push_back({Burst(18), ms});  // 48 records
    steps.push_back({Burst(5), 2400});
    steps.push_back({{}, 2410});
    std::string out = Record();

    unsigned long reported = 0;
    size_t lastMessage = 0;
    const std::string message = "Pelitrax.TRC: DosWrite: rc=112";
    for (size_t at = out.find(message); at != std::string::npos; at = out.find(message, at + 1)) {
        unsigned long lost = 1;
        std::sscanf(out.c_str() + at + message.size(), " (%lu record", &lost);
        reported += lost;
        lastMessage = at;
    }
    EXPECT_EQ(reported, 49u) << out;
    EXPECT_LT(lastMessage, out.find("Recordingtime")) << out;
    EXPECT_NE(out.find("869 bytes read, 0 bytes recorded\n"), std::string::npos) << out;
}

TEST_F(CaptureTest, AFailedRemainderEndsTheRecording) {
    fake::write = [&](HFILE h, const void*, ULONG count, ULONG* actual) -> APIRET {
        *actual = (h == 2 && count < TRACE_HEAD_SIZE + 18 && count > TRACE_HEAD_SIZE) ? 2 : count;
        return NO_ERROR;  // short write of the remainder
    };
    steps = {{Burst(5), 1}, {{}, 2}, {Burst(5), 3}, {{}, 4}};
    std::string out = Record();
    EXPECT_NE(out.find("Pelitrax.TRC: DosWrite: rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(PortReads().size(), 2u) << "no read after the failed remainder";
    EXPECT_NE(out.find("Recordingtime"), std::string::npos);
    EXPECT_EQ(fake::CallsOf("DosClose").size(), 2u);
}

TEST_F(CaptureTest, StopBeforeTheLoopReadsNothing) {
    StopFlag.store('+');
    fake::ScriptCounter({COUNTER_BASE, COUNTER_BASE, COUNTER_BASE});
    std::string out = Record();
    EXPECT_EQ(out,
              "Using port COM1\n"
              "\n"
              "Recordingtime 0.000 seconds\n"
              "0 DosReads, 0 receive errors, 0% maximum buffer utilisation\n"
              "0 bytes read, 0 bytes recorded\n");
    EXPECT_TRUE(PortReads().empty());
    EXPECT_EQ(fake::written[TraceHandle()].size(), TRACE_HEAD_SIZE);
}

TEST_F(CaptureTest, ReadReturnCodes) {
    struct Case {
        APIRET rc;
        const char* message;  // null: nothing printed
        size_t reads;
    } cases[] = {
        // The third read ends the script with the stop, the fourth takes
        // what the port holds then.
        {ERROR_INTERRUPT, nullptr, 4},
        {ERROR_GEN_FAILURE, "COM1: DosRead: rc=31\n", 4},
        // A port that has gone away is reported once and ends the recording
        // (no read after it).
        {ERROR_NOT_READY, "COM1: DosRead: rc=21\n", 1},
    };
    for (const Case& c : cases) {
        SetUp();
        steps = {{Burst(3), 1, c.rc}, {{}, 2}};
        std::string out = Record();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find(": DosRead:"), std::string::npos) << out;
        }
        EXPECT_EQ(PortReads().size(), c.reads) << c.rc;
        EXPECT_NE(out.find("Recordingtime"), std::string::npos) << c.rc;
        EXPECT_EQ(fake::CallsOf("DosClose").size(), 2u) << c.rc;
    }
}

TEST_F(CaptureTest, AFullRingIsCutBeforeTheNextRead) {
    // Every pass has a receive error, so nothing is cut until the ring is
    // full; the loop must not wedge there.
    for (int i = 0; i < 5; ++i) steps.push_back({Burst(1000), 1, NO_ERROR, FRAMING_ERROR});
    steps.push_back({Burst(18), 2});
    steps.push_back({{}, 3});
    std::string out = Record();
    EXPECT_NE(out.find("99% maximum buffer utilisation"), std::string::npos) << out;
    for (const fake::Call& read : PortReads()) EXPECT_GT(read.a, 0u);
    size_t total = 0;
    for (size_t n : RecordLengths()) total += n;
    EXPECT_EQ(total, 5018u);
}

TEST_F(CaptureTest, SetUpFailuresReturnWithoutSummary) {
    // The port cannot be opened: nothing else happens.  The trace's name
    // was only looked at: read-only, sharing everything, never created.
    fake::open = [](const char*, ULONG, ULONG, HFILE*, ULONG*) { return ERROR_FILE_NOT_FOUND; };
    std::string out = Record();
    EXPECT_EQ(out, "COM1: DosOpen: rc=2\n");
    auto opens = fake::CallsOf("DosOpen");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].name, "Pelitrax.TRC");
    EXPECT_EQ(opens[0].a, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW);
    EXPECT_EQ(opens[0].b & (OPEN_ACCESS_MASK | OPEN_SHARE_MASK),
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE);
    EXPECT_EQ(opens[1].name, "COM1");

    // The name holds no regular file (a link, a FIFO, a device): refused
    // with a message before the port is opened.  An existing trace that is
    // a file is only closed again.
    for (APIRET look : {ERROR_OPEN_FAILED, NO_ERROR}) {
        SetUp();
        static APIRET lookRc;
        lookRc = look;
        fake::open = [](const char* name, ULONG, ULONG, HFILE* h, ULONG* action) -> APIRET {
            if (std::strcmp(name, "Pelitrax.TRC") == 0) {
                if (lookRc != NO_ERROR) return lookRc;
                *h = 5;
                *action = FILE_EXISTED;
                return NO_ERROR;
            }
            return ERROR_FILE_NOT_FOUND;
        };
        out = Record();
        if (look == ERROR_OPEN_FAILED) {
            EXPECT_EQ(out,
                      "Pelitrax.TRC: not a regular file (a symbolic link, a FIFO or a device): "
                      "no trace recorded\n");
            EXPECT_EQ(fake::CallsOf("DosOpen").size(), 1u) << "no port is opened";
        } else {
            EXPECT_EQ(out, "COM1: DosOpen: rc=2\n");
            ASSERT_EQ(fake::CallsOf("DosClose").size(), 1u);
            EXPECT_EQ(fake::CallsOf("DosClose")[0].handle, 5u);
        }
    }

    // The trace file cannot be created: the port stays open for the
    // process's end to release.
    SetUp();
    fake::open = [](const char* name, ULONG, ULONG, HFILE* h, ULONG* action) -> APIRET {
        if (std::strcmp(name, "Pelitrax.TRC") == 0) return ERROR_ACCESS_DENIED;
        *h = 1;
        *action = FILE_EXISTED;
        return NO_ERROR;
    };
    out = Record();
    EXPECT_EQ(out, "Pelitrax.TRC: DosOpen: rc=5\n");
    EXPECT_TRUE(fake::CallsOf("DosClose").empty());
    EXPECT_TRUE(PortReads().empty());
}

TEST(CaptureSummary, Arithmetic) {
    struct Case {
        CaptureCounts counts;
        ULONG ms;
        const char* expected;
    } cases[] = {
        {{1, 0, 2, 3, 4, 40},
         0,
         "Recordingtime 0.000 seconds\n"
         "1 DosReads, 0 receive errors, 0% maximum buffer utilisation\n"
         "2 bytes read, 3 bytes recorded\n"},
        {{1, 0, 0, 0, 6000, 41},
         60000,
         "Recordingtime 60.000 seconds\n"
         "1 DosReads, 0 receive errors, 1% maximum buffer utilisation\n"
         "0 bytes read, 0 bytes recorded\n"
         "6000 packets, average 100 packets/second\n"},
        {{4294967295u, 7, 90000000, 90000000, 5000000, 4095},
         50000000,
         "Recordingtime 50000.000 seconds\n"
         "4294967295 DosReads, 7 receive errors, 99% maximum buffer utilisation\n"
         "90000000 bytes read, 90000000 bytes recorded\n"
         "5000000 packets, average 100 packets/second\n"},
        {{0, 0, 0, 0, 1, 0},
         1999,
         "Recordingtime 1.999 seconds\n"
         "0 DosReads, 0 receive errors, 0% maximum buffer utilisation\n"
         "0 bytes read, 0 bytes recorded\n"
         "1 packets, average 0 packets/second\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        PrintCaptureSummary(c.counts, c.ms);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

}  // namespace
