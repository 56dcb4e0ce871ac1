// The descriptor helpers on real pipes: short writes, a full non-blocking
// pipe, failures, and signals with and without the stop flag set.
#include "tools/common/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t Stop = 0;

void Ignore(int) {}

void RequestStop(int) {
    Stop = 1;
}

// Both interrupt a blocked call (no SA_RESTART, as in the tools): SIGUSR1
// does nothing else, SIGUSR2 asks to stop as the tools' SIGTERM does.
class FdIo : public ::testing::Test {
  protected:
    void SetUp() override {
        Stop = 0;
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = Ignore;
        ASSERT_EQ(sigaction(SIGUSR1, &action, &saved[0]), 0);
        action.sa_handler = RequestStop;
        ASSERT_EQ(sigaction(SIGUSR2, &action, &saved[1]), 0);
        ASSERT_EQ(pipe(fds), 0);
    }
    void TearDown() override {
        sigaction(SIGUSR1, &saved[0], nullptr);
        sigaction(SIGUSR2, &saved[1], nullptr);
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // Sends `signal` to `thread` until `finished` (one that arrives between
    // two calls interrupts nothing, so one is not enough).
    static void InterruptUntil(pthread_t thread, int signal, const std::atomic<bool>& finished) {
        while (!finished) {
            pthread_kill(thread, signal);
            usleep(1000);
        }
    }
    int fds[2] = {-1, -1};
    struct sigaction saved[2] = {};
};

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

// A write far larger than the pipe, interrupted again and again without
// a stop request: signals cut it into short writes, and every byte still
// arrives, in order.
TEST_F(FdIo, WriteGoesOnThroughSignalsAndShortWrites) {
    const std::string data = Pattern(1 << 20);
    std::atomic<bool> finished{false};
    FdWriteResult result = FD_WRITE_FAILED;
    size_t done = 0;
    std::thread writer([&] {
        result = FdWrite(fds[1], data.data(), data.size(), &done, &Stop);
        close(fds[1]);
        finished = true;
    });
    std::thread interrupter(InterruptUntil, writer.native_handle(), SIGUSR1, std::cref(finished));
    const std::string received = ReadAll(fds[0]);
    writer.join();
    interrupter.join();
    fds[1] = -1;
    EXPECT_EQ(result, FD_WRITE_DONE);
    EXPECT_EQ(done, data.size());
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

// Nobody reads the pipe: a stop request ends the blocked write, which
// tells how much went through.
TEST_F(FdIo, StopRequestEndsABlockedWrite) {
    const std::string data = Pattern(1 << 20);
    std::atomic<bool> finished{false};
    FdWriteResult result = FD_WRITE_DONE;
    size_t done = 0;
    std::thread writer([&] {
        result = FdWrite(fds[1], data.data(), data.size(), &done, &Stop);
        finished = true;
    });
    InterruptUntil(writer.native_handle(), SIGUSR2, finished);
    writer.join();
    EXPECT_EQ(result, FD_WRITE_STOPPED);
    EXPECT_LT(done, data.size());
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(ReadAll(fds[0]), data.substr(0, done));
}

TEST_F(FdIo, FullNonBlockingPipeAndFailures) {
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string data = Pattern(1 << 20);
    size_t done = 0;
    EXPECT_EQ(FdWrite(fds[1], data.data(), data.size(), &done, nullptr), FD_WRITE_WOULD_BLOCK);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, data.size());

    // Written to the read end; to a pipe without a reader (SIGPIPE ignored).
    EXPECT_EQ(FdWrite(fds[0], "x", 1, &done, nullptr), FD_WRITE_FAILED);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(done, 0u);
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
    close(fds[0]);
    fds[0] = -1;
    EXPECT_EQ(FdWrite(fds[1], "x", 1, &done, nullptr), FD_WRITE_FAILED);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &before, nullptr);
}

// A read from a quiet pipe: carried on through signals, or ended by the
// first one for a caller that looks at its stop flag.
TEST_F(FdIo, ReadThroughSignalsOrEndedByOne) {
    for (const bool signalEnds : {false, true}) {
        std::atomic<bool> finished{false};
        ssize_t n = 0;
        int error = 0;
        char c = 0;
        std::thread reader([&] {
            n = FdRead(fds[0], &c, 1, signalEnds);
            error = errno;
            finished = true;
        });
        std::thread interrupter(InterruptUntil, reader.native_handle(), SIGUSR1,
                                std::cref(finished));
        if (!signalEnds) {
            usleep(20000);  // a few signals before the byte; none ends the read
            ASSERT_EQ(write(fds[1], "z", 1), 1);
        }
        reader.join();
        interrupter.join();
        if (signalEnds) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(error, EINTR);
        } else {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(c, 'z');
        }
    }
    close(fds[1]);
    fds[1] = -1;
    char c;
    EXPECT_EQ(FdRead(fds[0], &c, 1, false), 0);  // the end
    EXPECT_EQ(FdRead(-1, &c, 1, false), -1);
    EXPECT_EQ(errno, EBADF);
}

// Opening a FIFO waits for its writer: signals without a stop request
// carry that wait on until the writer comes; a stop request ends it.
TEST_F(FdIo, FifoOpenWaitsThroughSignalsUntilAStopRequest) {
    char folder[] = "/tmp/fd_io_test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int signal : {SIGUSR1, SIGUSR2}) {
        std::atomic<bool> finished{false};
        int fd = -2, error = 0;
        std::thread opener([&] {
            fd = FdOpen(fifo.c_str(), O_RDONLY | O_CLOEXEC, &Stop);
            error = errno;
            finished = true;
        });
        std::thread interrupter(InterruptUntil, opener.native_handle(), signal,
                                std::cref(finished));
        int writer = -1;
        if (signal == SIGUSR1) {
            usleep(20000);  // a few signals before the writer; none ends the wait
            writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        }
        opener.join();
        interrupter.join();
        if (signal == SIGUSR1) {
            EXPECT_GE(fd, 0);
            EXPECT_GE(writer, 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, EINTR);
        }
        if (fd >= 0) close(fd);
        if (writer >= 0) close(writer);
    }
    // Set already: not even a file that opens at once is opened.
    EXPECT_EQ(FdOpen(folder, O_RDONLY, &Stop), -1);
    EXPECT_EQ(errno, EINTR);
    Stop = 0;
    EXPECT_EQ(FdOpen((fifo + "-none").c_str(), O_RDONLY, &Stop), -1);
    EXPECT_EQ(errno, ENOENT);
    unlink(fifo.c_str());
    rmdir(folder);
}

TEST_F(FdIo, PauseEndsOnlyOnAStopRequest) {
    // Signals without a stop request do not end a pause; it reaches its end.
    std::atomic<bool> finished{false};
    bool completed = false;
    std::thread sleeper([&] {
        completed = PauseMs(50, &Stop);
        finished = true;
    });
    InterruptUntil(sleeper.native_handle(), SIGUSR1, finished);
    sleeper.join();
    EXPECT_TRUE(completed);

    // A stop request ends an hour's pause.
    finished = false;
    completed = true;
    std::thread stopped([&] {
        completed = PauseMs(3600 * 1000L, &Stop);
        finished = true;
    });
    InterruptUntil(stopped.native_handle(), SIGUSR2, finished);
    stopped.join();
    EXPECT_FALSE(completed);

    // Set already: no pause at all; a deadline passed: nothing to wait for.
    EXPECT_FALSE(PauseMs(3600 * 1000L, &Stop));
    timespec past = {0, 0};
    EXPECT_TRUE(PauseUntil(past, nullptr));
}

}  // namespace
