// The trace file's bytes, its header time and its failures, through the
// fake platform.
#include "trace/tracefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"

namespace {

using Bytes = std::vector<BYTE>;

DATETIME Local(int year, int month, int day, int hours, int minutes, int seconds) {
    DATETIME t = {};
    t.year = static_cast<USHORT>(year);
    t.month = static_cast<BYTE>(month);
    t.day = static_cast<BYTE>(day);
    t.hours = static_cast<BYTE>(hours);
    t.minutes = static_cast<BYTE>(minutes);
    t.seconds = static_cast<BYTE>(seconds);
    return t;
}

// The header of a file created while fake::now holds no date.
const Bytes NO_CLOCK_HEADER = {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x05, 0x00};

// The bytes of one packet record.
Bytes PacketBytes(ULONG time, const BYTE* chars, BYTE count) {
    Bytes bytes(TRACE_HEAD_SIZE + count);
    std::memcpy(bytes.data(), &time, 4);
    bytes[4] = TRACE_TAG;
    bytes[5] = TRACE_KIND_PACKET;
    bytes[6] = count;
    std::memcpy(bytes.data() + TRACE_HEAD_SIZE, chars, count);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class TraceFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetProgramState(); }
    TraceFile trace;
};

TEST_F(TraceFileTest, HeaderIsSevenBytesWithLocalTimeCountedAsUtc) {
    fake::now = Local(2000, 3, 2, 14, 30, 0);
    ASSERT_TRUE(CreateTraceFile(&trace));
    EXPECT_STREQ(trace.name, "Pelitrax.TRC");
    EXPECT_EQ(fake::written[trace.handle], (Bytes{0xE8, 0x7A, 0xBE, 0x38, 0x65, 0x05, 0x00}));
    EXPECT_EQ(trace.record.kind, TRACE_KIND_PACKET);

    auto opens = fake::CallsOf("DosOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "Pelitrax.TRC");
    EXPECT_EQ(opens[0].a, 0x0012u);  // create if new, replace if exists
    EXPECT_EQ(opens[0].b, 0x2122u);  // fail on error, sequential, deny write, read-write
}

TEST_F(TraceFileTest, PacketRecordsCarryStampLengthAndCharacters) {
    ASSERT_TRUE(CreateTraceFile(&trace));
    Bytes eighteen(18);
    for (int i = 0; i < 18; ++i) eighteen[i] = static_cast<BYTE>(i % 2 ? 0x00 : 0x3F);
    const BYTE one = 0x3F;

    ASSERT_TRUE(WriteTraceRecord(&trace, 1000, eighteen.data(), 18));
    ASSERT_TRUE(WriteTraceRecord(&trace, 0x01020304, &one, 1));

    auto writes = fake::CallsOf("DosWrite");
    ASSERT_EQ(writes.size(), 3u);  // header, then one write per record
    Bytes expected18 = {0xE8, 0x03, 0x00, 0x00, 0x65, 0x4F, 0x12};
    expected18.insert(expected18.end(), eighteen.begin(), eighteen.end());
    EXPECT_EQ(writes[1].parm, expected18);
    EXPECT_EQ(writes[2].parm, (Bytes{0x04, 0x03, 0x02, 0x01, 0x65, 0x4F, 0x01, 0x3F}));
}

TEST_F(TraceFileTest, AClockThatCannotBeReadGivesTheInvalidTime) {
    fake::now = Local(2000, 3, 2, 14, 30, 0);
    fake::dateTimeRc = ERROR_GEN_FAILURE;
    ASSERT_TRUE(CreateTraceFile(&trace));
    EXPECT_EQ(fake::written[trace.handle], (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x05, 0x00}));
}

TEST(TraceHeaderTime, CountsTheCalendarOnly) {
    struct Case {
        DATETIME local;
        ULONG expected;
    } cases[] = {
        {Local(1970, 1, 1, 0, 0, 0), 0},
        {Local(2000, 3, 2, 14, 30, 0), 0x38BE7AE8},
        {Local(2024, 2, 29, 23, 59, 59), 1709251199},  // a leap day
        {Local(2037, 12, 31, 23, 59, 59), 2145916799},
        {Local(2038, 1, 1, 0, 0, 0), TRACE_TIME_INVALID},
        {Local(2106, 6, 1, 0, 0, 0), TRACE_TIME_INVALID},
        {Local(1969, 12, 31, 23, 59, 59), TRACE_TIME_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TraceHeaderTime(c.local), c.expected)
            << c.local.year << "-" << int(c.local.month);
    }
}

// The machine's zone must not enter the value: the same local reading gives
// the same bytes whatever TZ says, summer or winter.
TEST_F(TraceFileTest, HeaderTimeIsTheSameInEveryZone) {
    const char* zones[] = {"UTC",
                           "Europe/Berlin",
                           "America/New_York",
                           "Australia/Sydney",
                           "Asia/Kolkata",
                           "CET-1CEST,M3.5.0,M10.5.0/3"};
    const char* saved = std::getenv("TZ");
    std::string savedValue = saved ? saved : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (DATETIME local : {Local(2000, 3, 2, 14, 30, 0), Local(2000, 7, 2, 14, 30, 0)}) {
            ResetProgramState();
            fake::now = local;
            ASSERT_TRUE(CreateTraceFile(&trace));
            EXPECT_EQ(trace.record.time, TraceHeaderTime(local)) << zone;
        }
    }
    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(TraceFileTest, FailuresPrintOneMessageNamingTheFile) {
    struct Case {
        const char* what;
        APIRET openRc;
        APIRET headerRc;
        ULONG headerWritten;
        const char* message;
    } cases[] = {
        {"create refused", ERROR_SHARING_VIOLATION, 0, 7, "Pelitrax.TRC: DosOpen: rc=32\n"},
        {"header write fails", 0, ERROR_DISK_FULL, 0, "Pelitrax.TRC: DosWrite: rc=112\n"},
        {"header write short", 0, 0, 3, "Pelitrax.TRC: DosWrite: rc=0\n"},
    };
    for (const Case& c : cases) {
        ResetProgramState();
        fake::open = [&](const char*, ULONG, ULONG, HFILE* h, ULONG* action) {
            if (c.openRc) return c.openRc;
            *h = 4;
            *action = FILE_CREATED;
            return NO_ERROR;
        };
        fake::write = [&](HFILE, const void*, ULONG, ULONG* actual) {
            *actual = c.headerWritten;
            return c.headerRc;
        };
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CreateTraceFile(&trace)) << c.what;
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.what;
        EXPECT_EQ(fake::CallsOf("DosWrite").size(), c.openRc ? 0u : 1u) << c.what;
        EXPECT_TRUE(fake::CallsOf("DosClose").empty()) << c.what;
    }
}

TEST_F(TraceFileTest, PacketWriteFailsOnErrorAndOnShortWrite) {
    ASSERT_TRUE(CreateTraceFile(&trace));
    const BYTE chars[4] = {0x3F, 0x00, 0x3F, 0x00};
    struct Case {
        APIRET rc;
        ULONG written;
        const char* message;
    } cases[] = {
        {ERROR_DISK_FULL, 0, "Pelitrax.TRC: DosWrite: rc=112\n"},
        {NO_ERROR, 10, "Pelitrax.TRC: DosWrite: rc=0\n"},  // 10 of 11 bytes
    };
    for (const Case& c : cases) {
        fake::write = [&](HFILE, const void*, ULONG, ULONG* actual) {
            *actual = c.written;
            return c.rc;
        };
        testing::internal::CaptureStdout();
        EXPECT_FALSE(WriteTraceRecord(&trace, 5, chars, 4));
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
}

// The record a packet write cut short is taken off the file again, so the
// next one follows the last whole record directly: a reader walks the file
// by the length bytes and would read the torn bytes as the next head.
TEST_F(TraceFileTest, WhatAFailedWriteStoredIsCutOffTheFile) {
    struct Case {
        APIRET rc;
        ULONG stored;  // of the failing record's 11 bytes
        const char* message;
    } cases[] = {
        {NO_ERROR, 10, "Pelitrax.TRC: DosWrite: rc=0\n"},          // a full disk
        {ERROR_DISK_FULL, 5, "Pelitrax.TRC: DosWrite: rc=112\n"},  // part stored, then refused
        {ERROR_DISK_FULL, 0, "Pelitrax.TRC: DosWrite: rc=112\n"},  // nothing stored
        {ERROR_INTERRUPT, 0, "Pelitrax.TRC: DosWrite: rc=95\n"},   // a stop request
    };
    const BYTE a[4] = {0x3F, 0x00, 0x3F, 0x00}, b[4] = {0x0F, 0x0F, 0x0F, 0x0F}, c[1] = {0x03};
    for (const Case& k : cases) {
        ResetProgramState();
        const auto store = fake::write;
        bool fail = false;
        fake::write = [&](HFILE h, const void* buffer, ULONG count, ULONG* actual) {
            if (!fail) return store(h, buffer, count, actual);
            store(h, buffer, k.stored, actual);
            return k.rc;
        };
        ASSERT_TRUE(CreateTraceFile(&trace));
        ASSERT_TRUE(WriteTraceRecord(&trace, 1, a, 4));
        fail = true;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(WriteTraceRecord(&trace, 2, b, 4));
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
        fail = false;
        ASSERT_TRUE(WriteTraceRecord(&trace, 3, c, 1));

        Bytes expected = Concat({NO_CLOCK_HEADER, PacketBytes(1, a, 4), PacketBytes(3, c, 1)});
        EXPECT_EQ(fake::written[trace.handle], expected) << k.rc << ", " << k.stored;
    }
}

// A torn record that cannot be cut off at once is tried again before each
// later record, and no record is written behind it until the cut succeeds:
// it would be unreadable, yet counted as recorded.
TEST_F(TraceFileTest, ATornRecordThatCannotBeCutOffKeepsLaterRecordsOut) {
    struct Case {
        const char* step;
        const char* message;
    } cases[] = {
        {"DosSetFileSizeL", "Pelitrax.TRC: DosSetFileSizeL: rc=5\n"},
        {"DosSetFilePtrL", "Pelitrax.TRC: DosSetFilePtrL: rc=5\n"},
    };
    const BYTE a[2] = {0x3F, 0x00}, b[2] = {0x0F, 0x0F}, c[2] = {0x03, 0x03}, d[1] = {0x30};
    for (const Case& k : cases) {
        ResetProgramState();
        const auto store = fake::write;
        const auto resize = fake::setFileSize;
        const auto seek = fake::setFilePtr;
        int refusals = 2;  // the cut right after the short write, and its first retry
        bool shortWrite = false;
        fake::write = [&](HFILE h, const void* buffer, ULONG count, ULONG* actual) {
            APIRET rc = store(h, buffer, shortWrite ? 4 : count, actual);
            shortWrite = false;
            return rc;
        };
        fake::setFileSize = [&](HFILE h, LONGLONG size) {
            if (std::string(k.step) == "DosSetFileSizeL" && refusals-- > 0)
                return ERROR_ACCESS_DENIED;
            return resize(h, size);
        };
        fake::setFilePtr = [&](HFILE h, LONGLONG offset, ULONG method, LONGLONG* actual) {
            if (std::string(k.step) == "DosSetFilePtrL" && refusals-- > 0)
                return ERROR_ACCESS_DENIED;
            return seek(h, offset, method, actual);
        };
        ASSERT_TRUE(CreateTraceFile(&trace));
        ASSERT_TRUE(WriteTraceRecord(&trace, 1, a, 2));
        shortWrite = true;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(WriteTraceRecord(&trace, 2, b, 2));
        EXPECT_FALSE(WriteTraceRecord(&trace, 3, c, 2));  // the same failure: not printed again
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("Pelitrax.TRC: DosWrite: rc=0\n") + k.message)
            << k.step;
        EXPECT_EQ(fake::CallsOf("DosWrite").size(), 3u) << "header, a, b; c never written";
        ASSERT_TRUE(WriteTraceRecord(&trace, 4, d, 1)) << k.step;

        Bytes expected = Concat({NO_CLOCK_HEADER, PacketBytes(1, a, 2), PacketBytes(4, d, 1)});
        EXPECT_EQ(fake::written[trace.handle], expected) << k.step;
    }
}

// A full disk at the full line rate: one message, then the same one at most
// once a second (of stamps) with the records lost since; another failure
// is reported at once.
TEST_F(TraceFileTest, ARepeatingWriteFailureIsReportedOnceASecond) {
    ASSERT_TRUE(CreateTraceFile(&trace));
    const BYTE chars[18] = {};
    APIRET rc = ERROR_DISK_FULL;
    fake::write = [&](HFILE, const void*, ULONG, ULONG* actual) {
        *actual = 0;
        return rc;
    };
    testing::internal::CaptureStdout();
    for (ULONG ms = 0; ms <= 2500; ++ms) EXPECT_FALSE(WriteTraceRecord(&trace, ms, chars, 18));
    rc = ERROR_ACCESS_DENIED;
    EXPECT_FALSE(WriteTraceRecord(&trace, 2501, chars, 18));
    rc = ERROR_DISK_FULL;
    EXPECT_FALSE(WriteTraceRecord(&trace, 2502, chars, 18));
    EXPECT_FALSE(WriteTraceRecord(&trace, 2503, chars, 18));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pelitrax.TRC: DosWrite: rc=112\n"
              "Pelitrax.TRC: DosWrite: rc=112 (1000 records lost since the last message)\n"
              "Pelitrax.TRC: DosWrite: rc=112 (1000 records lost since the last message)\n"
              "Pelitrax.TRC: DosWrite: rc=5\n"
              "Pelitrax.TRC: DosWrite: rc=112\n");

    // Across the wrap of the stamps, a second is still a second.
    rc = NO_ERROR;
    fake::write = [&](HFILE, const void*, ULONG count, ULONG* actual) {
        *actual = rc == NO_ERROR ? count : 0;
        return rc;
    };
    ASSERT_TRUE(CreateTraceFile(&trace));
    rc = ERROR_DISK_FULL;
    testing::internal::CaptureStdout();
    for (ULONG ms : {0xFFFFFF00u, 0xFFFFFFFFu, 0x000002E7u, 0x000002E8u}) {
        EXPECT_FALSE(WriteTraceRecord(&trace, ms, chars, 18));
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pelitrax.TRC: DosWrite: rc=112\n"
              "Pelitrax.TRC: DosWrite: rc=112 (3 records lost since the last message)\n");
}

// The recording's end is the last chance to cut a torn record off.
TEST_F(TraceFileTest, ATornRecordIsCutOffAtTheEndAtTheLatest) {
    const auto store = fake::write;
    const auto resize = fake::setFileSize;
    bool refuse = false;
    fake::write = [&](HFILE h, const void* buffer, ULONG count, ULONG* actual) {
        return store(h, buffer, refuse ? 3 : count, actual);
    };
    fake::setFileSize = [&](HFILE h, LONGLONG size) {
        return refuse ? ERROR_ACCESS_DENIED : resize(h, size);
    };
    const BYTE a[2] = {0x3F, 0x00};
    ASSERT_TRUE(CreateTraceFile(&trace));
    ASSERT_TRUE(WriteTraceRecord(&trace, 1, a, 2));
    refuse = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteTraceRecord(&trace, 2, a, 2));
    refuse = false;
    FinishTraceFile(&trace);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Pelitrax.TRC: DosWrite: rc=0\nPelitrax.TRC: DosSetFileSizeL: rc=5\n");
    EXPECT_EQ(fake::written[trace.handle], Concat({NO_CLOCK_HEADER, PacketBytes(1, a, 2)}));
}

// The failures the once-a-second rule held back are reported when the
// recording ends, so the last one is never hidden.
TEST_F(TraceFileTest, FailuresHeldBackAreReportedAtTheEnd) {
    struct Case {
        const char* what;
        std::vector<std::pair<ULONG, APIRET>> failures;  // stamp, rc
        const char* atTheEnd;
    } cases[] = {
        {"none", {}, ""},
        {"one, reported at once", {{0, ERROR_DISK_FULL}}, ""},
        {"one held back",
         {{0, ERROR_DISK_FULL}, {40, ERROR_DISK_FULL}},
         "Pelitrax.TRC: DosWrite: rc=112 (1 record lost since the last message)\n"},
        {"two held back behind a repeat",
         {{0, 0}, {1000, 0}, {1500, 0}, {1999, 0}},
         "Pelitrax.TRC: DosWrite: rc=0 (2 records lost since the last message)\n"},
        {"the repeat was the last", {{0, ERROR_DISK_FULL}, {1000, ERROR_DISK_FULL}}, ""},
        {"another failure reported at once", {{0, 0}, {5, ERROR_DISK_FULL}}, ""},
    };
    const BYTE chars[18] = {};
    for (const Case& c : cases) {
        ResetProgramState();
        ASSERT_TRUE(CreateTraceFile(&trace));
        APIRET rc = NO_ERROR;
        fake::write = [&](HFILE, const void*, ULONG, ULONG* actual) {
            *actual = 0;  // rc 0 with nothing written: a write cut short
            return rc;
        };
        for (const auto& [ms, failure] : c.failures) {
            rc = failure;
            EXPECT_FALSE(WriteTraceRecord(&trace, ms, chars, 18)) << c.what;
        }
        testing::internal::CaptureStdout();
        FinishTraceFile(&trace);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.atTheEnd) << c.what;
    }
}

}  // namespace
