// The file layer of the Linux platform, and the trace file on top of it, in
// a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/handles.h"
#include "platform/osservices.h"
#include "tests/support/temp_dir.h"
#include "trace/tracefile.h"

namespace {

std::string Contents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const char* path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        dir = temp.path;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }
    support::TempDir temp{"pelitrax-files"};
    std::string dir;
};

constexpr ULONG CREATE_OR_REPLACE = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG TRACE_MODE = 0x2122;

TEST_F(FilesTest, OpenActionsAndReturnCodes) {
    HFILE h;
    ULONG action;
    ASSERT_EQ(DosOpen("new.bin", &h, &action, 0, 0, CREATE_OR_REPLACE, TRACE_MODE, nullptr), 0u);
    EXPECT_EQ(action, FILE_CREATED);
    ULONG n;
    EXPECT_EQ(DosWrite(h, "abc", 3, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(
        DosDevIOCtl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, nullptr, nullptr, 0, nullptr),
        ERROR_INVALID_CATEGORY);
    EXPECT_EQ(DosClose(h), 0u);
    EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWrite(h, "abc", 3, &n), ERROR_INVALID_HANDLE);

    ASSERT_EQ(DosOpen("new.bin", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x2040, nullptr),
              0u);
    EXPECT_EQ(action, FILE_EXISTED);
    char buffer[8];
    EXPECT_EQ(DosRead(h, buffer, sizeof buffer, &n), 0u);
    EXPECT_EQ(std::string(buffer, n), "abc");
    DosClose(h);

    ASSERT_EQ(DosOpen("new.bin", &h, &action, 0, 0, CREATE_OR_REPLACE, TRACE_MODE, nullptr), 0u);
    EXPECT_EQ(action, FILE_TRUNCATED);
    DosClose(h);
    EXPECT_EQ(Contents("new.bin"), "");

    ASSERT_EQ(mkdir("sub", 0755), 0);
    struct Case {
        const char* name;
        ULONG flags;
        APIRET rc;
    } cases[] = {
        {"missing.bin", OPEN_ACTION_OPEN_IF_EXISTS, ERROR_FILE_NOT_FOUND},
        {"nodir/x.bin", CREATE_OR_REPLACE, ERROR_PATH_NOT_FOUND},
        {"new.bin/x.bin", CREATE_OR_REPLACE, ERROR_PATH_NOT_FOUND},
        {"sub", CREATE_OR_REPLACE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosOpen(c.name, &h, &action, 0, 0, c.flags, TRACE_MODE, nullptr), c.rc) << c.name;
        EXPECT_EQ(h, 0u) << c.name;
    }
    struct stat info;
    EXPECT_NE(stat("missing.bin", &info), 0) << "an open that fails if new created a file";
}

// What cuts a torn record off a trace: the size set, and the position set
// apart from it (ftruncate leaves the position where it was).
TEST_F(FilesTest, SizeAndPositionAreSetApart) {
    HFILE h;
    ULONG action, n;
    LONGLONG at = -1;
    ASSERT_EQ(DosOpen("cut.bin", &h, &action, 0, 0, CREATE_OR_REPLACE, TRACE_MODE, nullptr), 0u);
    ASSERT_EQ(DosWrite(h, "abcdef", 6, &n), 0u);
    EXPECT_EQ(DosSetFileSizeL(h, 3), 0u);
    EXPECT_EQ(Contents("cut.bin"), "abc");
    EXPECT_EQ(DosSetFilePtrL(h, 0, FILE_CURRENT, &at), 0u);
    EXPECT_EQ(at, 6) << "the position is not moved by the size";
    EXPECT_EQ(DosSetFilePtrL(h, 3, FILE_BEGIN, &at), 0u);
    EXPECT_EQ(at, 3);
    ASSERT_EQ(DosWrite(h, "XY", 2, &n), 0u);
    EXPECT_EQ(Contents("cut.bin"), "abcXY");
    EXPECT_EQ(DosSetFilePtrL(h, -1, FILE_END, &at), 0u);
    EXPECT_EQ(at, 4);
    EXPECT_EQ(DosSetFilePtrL(h, -1, FILE_CURRENT, &at), 0u);
    EXPECT_EQ(at, 3);

    EXPECT_EQ(DosSetFilePtrL(h, -1, FILE_BEGIN, &at), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetFilePtrL(h, 0, 3, &at), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetFileSizeL(h, -1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Contents("cut.bin"), "abcXY");
    DosClose(h);
    EXPECT_EQ(DosSetFileSizeL(h, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosSetFilePtrL(h, 0, FILE_BEGIN, &at), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, AnExistingTraceIsReplaced) {
    Put("Pelitrax.TRC", std::string(5000, 'x'));
    TraceFile trace;
    ASSERT_TRUE(CreateTraceFile(&trace));
    const BYTE chars[2] = {0x3F, 0x00};
    ASSERT_TRUE(WriteTraceRecord(&trace, 1000, chars, 2));
    DosClose(trace.handle);
    std::string bytes = Contents("Pelitrax.TRC");
    ASSERT_EQ(bytes.size(), 7u + 9u);
    EXPECT_EQ(bytes.substr(4, 3), std::string("\x65\x05\x00", 3));
    EXPECT_EQ(bytes.substr(7), std::string("\xE8\x03\x00\x00\x65\x4F\x02\x3F\x00", 9));
}

// The header counts the machine's local date and time as if it were UTC:
// the real wall clock, read under several zones, must give the local
// calendar reading, not the UTC count.
TEST_F(FilesTest, HeaderTimeIsTheLocalCalendarReading) {
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Sydney"}) {
        setenv("TZ", zone, 1);
        tzset();
        // The same clock the recorder reads: time() is the coarse clock,
        // which can still say the last second when CLOCK_REALTIME is past it.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        time_t before = now.tv_sec;
        TraceFile trace;
        ASSERT_TRUE(CreateTraceFile(&trace));
        clock_gettime(CLOCK_REALTIME, &now);
        time_t after = now.tv_sec;
        DosClose(trace.handle);
        std::string bytes = Contents("Pelitrax.TRC");
        ASSERT_EQ(bytes.size(), 7u);
        ULONG stored = static_cast<BYTE>(bytes[0]) | static_cast<BYTE>(bytes[1]) << 8 |
                       static_cast<BYTE>(bytes[2]) << 16 |
                       static_cast<ULONG>(static_cast<BYTE>(bytes[3])) << 24;
        struct tm local;
        localtime_r(&before, &local);
        long long low = static_cast<long long>(before) + local.tm_gmtoff;
        localtime_r(&after, &local);
        long long high = static_cast<long long>(after) + local.tm_gmtoff;
        EXPECT_GE(static_cast<long long>(stored), low) << zone;
        EXPECT_LE(static_cast<long long>(stored), high) << zone;
    }
    unsetenv("TZ");
    tzset();
}

// A second recorder in the same directory must not wipe the running one's
// trace: its open fails before anything is truncated.
TEST_F(FilesTest, ASecondCreateWhileTheFirstIsHeldFailsAndChangesNothing) {
    TraceFile first;
    ASSERT_TRUE(CreateTraceFile(&first));
    const BYTE chars[3] = {1, 2, 3};
    ASSERT_TRUE(WriteTraceRecord(&first, 7, chars, 3));
    std::string before = Contents("Pelitrax.TRC");

    TraceFile second;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateTraceFile(&second));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pelitrax.TRC: DosOpen: rc=32\n");
    EXPECT_EQ(Contents("Pelitrax.TRC"), before);

    // Readers are never kept out.
    HFILE reader;
    ULONG action;
    EXPECT_EQ(DosOpen("Pelitrax.TRC", &reader, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x2040,
                      nullptr),
              0u);
    DosClose(reader);
    DosClose(first.handle);
    EXPECT_TRUE(CreateTraceFile(&second)) << "the lock goes with the close";
    DosClose(second.handle);
}

// The trace's name holding no regular file: a link (to a file of the
// user's, to a device, or to nothing), a FIFO.  Each is refused, before and
// by the open, and left as it was; a link's target is never touched.
TEST_F(FilesTest, ANameThatIsNoRegularFileIsRefusedAndLeftAlone) {
    Put("precious.txt", "keep me");
    struct Case {
        const char* what;
        void (*make)();
    } cases[] = {
        {"a link to a file", [] { ASSERT_EQ(symlink("precious.txt", "Pelitrax.TRC"), 0); }},
        {"a link to a device", [] { ASSERT_EQ(symlink("/dev/null", "Pelitrax.TRC"), 0); }},
        {"a dangling link", [] { ASSERT_EQ(symlink("nothing-here", "Pelitrax.TRC"), 0); }},
        {"a FIFO", [] { ASSERT_EQ(mkfifo("Pelitrax.TRC", 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink("Pelitrax.TRC");
        c.make();
        struct stat before;
        ASSERT_EQ(lstat("Pelitrax.TRC", &before), 0);

        TraceFile trace;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CheckTraceFileName(&trace));
        EXPECT_FALSE(CreateTraceFile(&trace));
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Pelitrax.TRC: not a regular file (a symbolic link, a FIFO or a device): "
                  "no trace recorded\n"
                  "Pelitrax.TRC: DosOpen: rc=110\n");

        struct stat after;
        ASSERT_EQ(lstat("Pelitrax.TRC", &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(Contents("precious.txt"), "keep me");
        EXPECT_NE(access("nothing-here", F_OK), 0) << "nothing created behind a link";
    }
    // A regular file passes the look unchanged, and a missing one is not
    // created by it.
    unlink("Pelitrax.TRC");
    TraceFile trace;
    EXPECT_TRUE(CheckTraceFileName(&trace));
    EXPECT_NE(access("Pelitrax.TRC", F_OK), 0);
    Put("Pelitrax.TRC", "old trace");
    EXPECT_TRUE(CheckTraceFileName(&trace));
    EXPECT_EQ(Contents("Pelitrax.TRC"), "old trace");
}

// A stop request (SIGTERM, SIGHUP) ends a write that cannot go on, here
// into a full pipe, with ERROR_INTERRUPT: it is not restarted.
TEST(StopRequest, EndsAWriteThatBlocks) {
    static std::atomic<bool> requested{false};
    SetStopRequestHandler([] { requested.store(true); });
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

    // Signals the writing thread until its write has returned; should the
    // write be restarted for ever, the pipe is drained after a while so
    // that the test ends (and fails) all the same.
    std::atomic<bool> returned{false};
    pthread_t writer = pthread_self();
    std::thread stopper([&] {
        for (int i = 0; i < 500 && !returned.load(); ++i) {
            pthread_kill(writer, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        char drain[65536];
        while (!returned.load() && read(fds[0], drain, sizeof drain) > 0) {
        }
    });
    ULONG written = 99;
    APIRET rc = WriteOnce(fds[1], "x", 1, &written);
    returned.store(true);
    stopper.join();
    EXPECT_EQ(rc, ERROR_INTERRUPT);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(requested.load());
    close(fds[0]);
    close(fds[1]);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &byDefault, nullptr);
    sigaction(SIGHUP, &byDefault, nullptr);
}

// One table of 64 handles for every device kind: a full table refuses the
// next open without keeping its descriptor, and a closed slot is reused.
TEST_F(FilesTest, AFullHandleTableRefusesAndAClosedSlotIsReused) {
    std::size_t before = OpenDescriptors();
    std::vector<HFILE> open;
    ULONG action;
    HFILE h = 0;
    APIRET rc = NO_ERROR;
    for (int i = 0; i < 100 && rc == NO_ERROR; ++i) {
        std::string name = "f" + std::to_string(i);
        rc = DosOpen(name.c_str(), &h, &action, 0, 0, CREATE_OR_REPLACE, TRACE_MODE, nullptr);
        if (rc == NO_ERROR) open.push_back(h);
    }
    EXPECT_EQ(rc, ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(open.size(), 64u);
    // The refused open closed what it had opened.
    EXPECT_EQ(OpenDescriptors(), before + open.size());

    HFILE freed = open[10];
    ASSERT_EQ(DosClose(freed), NO_ERROR);
    ASSERT_EQ(DosOpen("again", &h, &action, 0, 0, CREATE_OR_REPLACE, TRACE_MODE, nullptr),
              NO_ERROR);
    EXPECT_EQ(h, freed);
    open[10] = h;
    for (HFILE each : open) EXPECT_EQ(DosClose(each), NO_ERROR);
}

}  // namespace
