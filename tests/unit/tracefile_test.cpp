// The trace file's bytes, its header time and its failures, through the
// fake platform.
#include "trace/tracefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace
