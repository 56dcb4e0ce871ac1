// Thread start and thread priorities over POSIX threads.
//
// A thread's id is its Linux thread id (gettid), so that DosSetPriority can
// name it to the scheduler calls, which take a thread id wherever they take
// a process id.  BeginThread waits until the new thread has told its id;
// the thread runs on at once and BeginThread returns.  Threads are detached:
// nobody waits for them, and their end releases them.
//
// glibc refuses stacks below its minimum (16384 bytes on x86-64, larger on
// some machines), so a request is raised to that minimum and to whole pages.
//
// The time-critical class becomes real-time round-robin scheduling.  Where
// the process may not have that at the wished level it takes the highest
// real-time level RLIMIT_RTPRIO allows, and failing that the lowest nice
// value it may set.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/linux/handles.h"

namespace {

// What the new thread needs from BeginThread, and the id it hands back.
struct ThreadStart {
    void (*start)(void*);
    void* argument;
    pid_t id;
    pthread_mutex_t lock;
    pthread_cond_t told;
};

void* RunThread(void* raw) {
    ThreadStart* handover = static_cast<ThreadStart*>(raw);
    void (*start)(void*) = handover->start;
    void* argument = handover->argument;
    pthread_mutex_lock(&handover->lock);
    handover->id = static_cast<pid_t>(::syscall(SYS_gettid));
    pthread_cond_signal(&handover->told);
    pthread_mutex_unlock(&handover->lock);
    // From here on the handover may be gone: BeginThread has returned.
    start(argument);
    return nullptr;
}

size_t StackSizeFor(ULONG requested) {
    long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
    if (minimum < PTHREAD_STACK_MIN) minimum = PTHREAD_STACK_MIN;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    size_t size = requested < static_cast<size_t>(minimum) ? static_cast<size_t>(minimum)
                                                           : static_cast<size_t>(requested);
    size_t pageSize = static_cast<size_t>(page);
    return (size + pageSize - 1) / pageSize * pageSize;
}

constexpr LONG MAX_LEVEL = 31;  // levels 0..31 within a priority class

LONG LevelOf(LONG delta) {
    return delta < 0 ? 0 : (delta > MAX_LEVEL ? MAX_LEVEL : delta);
}

bool SetRealTime(pid_t thread, int priority) {
    struct sched_param param = {};
    param.sched_priority = priority;
    return ::sched_setscheduler(thread, SCHED_RR, &param) == 0;
}

// The time-critical class: level 0..31 spread over the real-time range.
APIRET SetTimeCritical(pid_t thread, LONG level) {
    int lowest = ::sched_get_priority_min(SCHED_RR);
    int highest = ::sched_get_priority_max(SCHED_RR);
    int wished = lowest + static_cast<int>(level) * (highest - lowest) / MAX_LEVEL;
    if (SetRealTime(thread, wished)) return NO_ERROR;

    // An unprivileged process may still have real-time levels up to its
    // RLIMIT_RTPRIO.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur >= static_cast<rlim_t>(lowest) &&
        SetRealTime(thread, static_cast<int>(limit.rlim_cur))) {
        return NO_ERROR;
    }

    // Else the lowest nice value it may set: -20, or 20 - RLIMIT_NICE.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), -20) == 0)
        return ERROR_ACCESS_DENIED;
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur <= 40) {
        int floor = 20 - static_cast<int>(limit.rlim_cur);
        errno = 0;
        int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
        if (errno == 0 && floor < now)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), floor);
    }
    return ERROR_ACCESS_DENIED;
}

APIRET SetOrdinary(pid_t thread, int policy) {
    struct sched_param param = {};
    if (::sched_setscheduler(thread, policy, &param) != 0) return RcFromErrno(errno);
    return NO_ERROR;
}

}  // namespace

int BeginThread(void (*start)(void*), ULONG stackSize, void* argument) {
    ThreadStart handover = {start, argument, 0, PTHREAD_MUTEX_INITIALIZER,
                            PTHREAD_COND_INITIALIZER};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return -1;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_attr_setstacksize(&attributes, StackSizeFor(stackSize));
    if (failed == 0) failed = pthread_create(&thread, &attributes, RunThread, &handover);
    pthread_attr_destroy(&attributes);
    if (failed != 0) return -1;

    pthread_mutex_lock(&handover.lock);
    while (handover.id == 0) pthread_cond_wait(&handover.told, &handover.lock);
    pid_t id = handover.id;
    pthread_mutex_unlock(&handover.lock);
    pthread_cond_destroy(&handover.told);
    pthread_mutex_destroy(&handover.lock);
    return static_cast<int>(id);
}

// Id 0 is the calling thread, as the scheduler calls take it too.
APIRET DosSetPriority(ULONG scope, ULONG priorityClass, LONG delta, ULONG id) {
    if (scope != PRTYS_THREAD || id > static_cast<ULONG>(INT_MAX)) return ERROR_INVALID_PARAMETER;
    pid_t thread = static_cast<pid_t>(id);
    switch (priorityClass) {
        case PRTYC_NOCHANGE:
            return NO_ERROR;
        case PRTYC_TIMECRITICAL:
            return SetTimeCritical(thread, LevelOf(delta));
        case PRTYC_REGULAR:
            return SetOrdinary(thread, SCHED_OTHER);
        case PRTYC_IDLETIME:
            return SetOrdinary(thread, SCHED_IDLE);
        default:
            return ERROR_INVALID_PARAMETER;
    }
}
