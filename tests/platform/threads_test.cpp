// Thread start and priorities of the Linux layer: the stack a small request
// gets, the id BeginThread returns, and what the time-critical class
// becomes with and without the right to real-time scheduling.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/osservices.h"

namespace {

using namespace std::chrono_literals;

// What a started thread saw of itself; it then waits until released.
struct Seen {
    void* argument = nullptr;
    pid_t id = 0;
    size_t stack = 0;
    std::atomic<bool> ready{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};  // the thread's last touch of this record
};

void Observe(void* raw) {
    Seen* seen = static_cast<Seen*>(raw);
    seen->argument = raw;
    seen->id = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen->stack);
        pthread_attr_destroy(&attributes);
    }
    seen->ready.store(true);
    while (!seen->release.load()) std::this_thread::sleep_for(1ms);
    seen->finished.store(true);
}

// Lets the thread go and waits until it no longer needs `seen`.
void Release(Seen& seen) {
    seen.release.store(true);
    while (!seen.finished.load()) std::this_thread::sleep_for(1ms);
}

bool WaitReady(const Seen& seen) {
    auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!seen.ready.load()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

size_t MinimumStack() {
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    return static_cast<size_t>(minimum > PTHREAD_STACK_MIN ? minimum : PTHREAD_STACK_MIN);
}

TEST(BeginThread, SmallStackIsRaisedToTheMinimum) {
    for (ULONG request : {12288u, 1u, 1048576u}) {
        Seen seen;
        int id = BeginThread(Observe, request, &seen);
        ASSERT_GT(id, 0) << request;
        ASSERT_TRUE(WaitReady(seen));
        EXPECT_EQ(seen.argument, &seen);
        EXPECT_EQ(seen.id, id) << "the id names the thread to the scheduler";
        EXPECT_GE(seen.stack, MinimumStack());
        EXPECT_GE(seen.stack, static_cast<size_t>(request));
        Release(seen);
    }
}

int ExpectedRealTimeLevel(int delta) {
    int lowest = sched_get_priority_min(SCHED_RR);
    int highest = sched_get_priority_max(SCHED_RR);
    return lowest + delta * (highest - lowest) / 31;
}

// Starts a thread, raises it to time-critical +15 and says what it got:
// 'R' real-time at the level returned in *level, 'N' the nice value in
// *level.  The rc is in *rc.
char RaiseAThread(int* level, APIRET* rc) {
    Seen seen;
    int id = BeginThread(Observe, 12288, &seen);
    if (id <= 0 || !WaitReady(seen)) return '?';
    *rc = DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 15, static_cast<ULONG>(id));
    int policy = sched_getscheduler(id);
    struct sched_param param = {};
    sched_getparam(id, &param);
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
    Release(seen);
    if (policy == SCHED_RR) {
        *level = param.sched_priority;
        return 'R';
    }
    *level = nice;
    return policy == SCHED_OTHER ? 'N' : '?';
}

TEST(DosSetPriority, TimeCriticalIsRealTimeWherePermitted) {
    int level = 0;
    APIRET rc = 99;
    char got = RaiseAThread(&level, &rc);
    if (got == 'R') {
        EXPECT_EQ(rc, NO_ERROR);
        EXPECT_EQ(level, ExpectedRealTimeLevel(15));
    } else {
        // Not permitted here: the thread stays in the ordinary class.
        EXPECT_EQ(got, 'N');
        EXPECT_NE(rc, NO_ERROR);
    }
    EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_TIMECRITICAL, 15, 0), ERROR_INVALID_PARAMETER);
}

// The fallbacks, in a child that gives up root: real-time up to its
// RLIMIT_RTPRIO, else the lowest nice value RLIMIT_NICE allows.  The exit
// code is 0 when the thread got `kind` at `level` with the right rc.
int RaiseAsOrdinaryUser(rlim_t rtprio, rlim_t nice, char kind, int level) {
    struct rlimit limit = {rtprio, rtprio};
    setrlimit(RLIMIT_RTPRIO, &limit);
    limit = {nice, nice};
    setrlimit(RLIMIT_NICE, &limit);
    if (setuid(65534) != 0) return 3;
    int got = 0;
    APIRET rc = 99;
    char what = RaiseAThread(&got, &rc);
    bool rcRight = kind == 'R' ? rc == NO_ERROR : rc != NO_ERROR;
    if (what != kind) return 1;
    return got == level && rcRight ? 0 : 2;
}

// Whether this process may set both limits (raising a hard limit needs
// CAP_SYS_RESOURCE, which a container may lack).
bool MaySetLimits(rlim_t rtprio, rlim_t nice) {
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {rtprio, rtprio};
        bool ok = setrlimit(RLIMIT_RTPRIO, &limit) == 0;
        limit = {nice, nice};
        ok = ok && setrlimit(RLIMIT_NICE, &limit) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ExpectFallback(rlim_t rtprio, rlim_t nice, char kind, int level) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
    if (!MaySetLimits(rtprio, nice)) GTEST_SKIP() << "may not raise RLIMIT_RTPRIO/RLIMIT_NICE";
    EXPECT_EXIT(_exit(RaiseAsOrdinaryUser(rtprio, nice, kind, level)), ::testing::ExitedWithCode(0),
                "");
}

TEST(DosSetPriority, FallsBackToTheRealTimeLevelTheLimitAllows) {
    ExpectFallback(10, 0, 'R', 10);
}

TEST(DosSetPriority, FallsBackToTheLowestNiceValueAllowed) {
    ExpectFallback(0, 25, 'N', -5);  // RLIMIT_NICE 25: nice down to 20 - 25
}

TEST(DosSetPriority, WithoutAnyRightTheThreadStaysAsItWas) {
    // "As it was" is the nice value the tests were started with (a run under
    // nice(1) starts above 0).
    errno = 0;
    const int startedAt = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    ExpectFallback(0, 0, 'N', startedAt);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Sanitizers reserve large address ranges up front, so an address-space
// limit would break them before it breaks the thread start.
int StartUnderAnAddressLimit() {
    struct rlimit limit = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_AS, &limit);
    Seen seen;
    return BeginThread(Observe, 256u << 20, &seen) == -1 ? 0 : 1;
}

TEST(BeginThread, MinusOneWhenNoThreadCanBeMade) {
    EXPECT_EXIT(_exit(StartUnderAnAddressLimit()), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
