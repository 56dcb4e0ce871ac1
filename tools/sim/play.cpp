// The play loop; see play.h.
#include "tools/sim/play.h"

#include <time.h>

#include <cerrno>
#include <cmath>

#include "tools/common/fd_io.h"

namespace {

// What the play did, for the last line of the log.
struct PlayCounts {
    long long pairs;
    long long copies;
    long long chars;
    long long skipped;  // copies not written: no reader
};

// Large (the wave, a double packet's characters): process-wide.
SimLine Line;
SimLineBurst Burst;

timespec Now() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long long NsBetween(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
}

// Sleeps until `start` + `offsetNs`; false when a signal asked to stop.
bool SleepUntil(const timespec& start, long long offsetNs, const volatile sig_atomic_t* stop) {
    timespec deadline = start;
    deadline.tv_sec += offsetNs / 1000000000LL;
    deadline.tv_nsec += offsetNs % 1000000000LL;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return PauseUntil(deadline, stop);
}

// Time a reader gets between opening the pty and the first character, and
// how often the play looks whether one has come.
constexpr long long SIM_READER_SETTLE_MS = 100;
constexpr long SIM_READER_POLL_MS = 5;

// Waits, sleeping, until a program holds the pty's slave open, then a
// moment more: a recorder programs its port after opening it and then
// empties the port's input.  false when a signal asked to stop.
bool WaitForReader(const SimOutput* output, const volatile sig_atomic_t* stop) {
    while (!SimReaderPresent(output)) {
        if (!PauseMs(SIM_READER_POLL_MS, stop)) return false;
    }
    return SleepUntil(Now(), SIM_READER_SETTLE_MS * 1000000LL, stop);
}

const char* KindName(SimPacketKind kind) {
    switch (kind) {
        case SIM_PACKET_LOCO:
            return "loco";
        case SIM_PACKET_ACCESSORY:
            return "accessory";
        case SIM_PACKET_IDLE:
            return "idle";
    }
    return "?";
}

void LogCopy(FILE* log, long long ns, int copy, const SimTruth& truth, const SimLineChar* chars,
             int count, bool marks) {
    std::fprintf(log, "%lld.%03lld %d %s %d", ns / 1000000, (ns / 1000) % 1000, copy,
                 KindName(truth.kind), count);
    for (int i = 0; i < count; i++) std::fprintf(log, " %02X", chars[i].value);
    if (marks && truth.faults[copy - 1] != 0) {
        char names[96];
        SimFaultNames(truth.faults[copy - 1], names, sizeof names);
        std::fprintf(log, " !%s", names);
    }
    std::fprintf(log, " # %s\n", truth.text);
}

void LogReader(FILE* log, long long ns, bool present) {
    if (log)
        std::fprintf(log, "# %lld.%03lld reader %s\n", ns / 1000000, (ns / 1000) % 1000,
                     present ? "back" : "gone");
}

// The deadline of line time `ns` on the clock; rate 0 has none.
long long ClockNs(const SimOptions& options, long long ns) {
    return std::llround(ns / options.rate);
}

}  // namespace

int SimPlay(const SimOptions& options, SimCentral* central, SimOutput* output,
            const volatile sig_atomic_t* stop) {
    SimLineInit(&Line, options.line);
    PlayCounts counts = {};
    if (options.log)
        std::fprintf(options.log,
                     "# pelitrax-sim on %s: time_ms copy kind count characters... # command\n",
                     output->path);

    // On a pty the play starts with its reader, so that the scenario's
    // first commands are not lost to a recorder still starting up.
    if (output->pty) WaitForReader(output, stop);

    const timespec start = Now();
    int status = 0;
    bool wasPresent = true;
    const bool paced = options.rate > 0;
    while (!*stop && status == 0) {
        if (options.count >= 0 && counts.pairs >= options.count) break;
        if (!SimLineNext(&Line, central, &Burst)) break;
        const SimTruth& truth = Burst.truth;
        if (options.durationUs >= 0 && truth.startUs >= options.durationUs) break;
        for (int copy = 0; copy < 2 && status == 0; copy++) {
            const SimLineChar* chars = Burst.chars + truth.first[copy];
            const int count = truth.count[copy];
            const long long copyNs = truth.copyStartUs[copy] * 1000;
            if (paced && !SleepUntil(start, ClockNs(options, copyNs), stop)) break;
            if (paced && count > 0 && chars[0].writeNs > copyNs &&
                !SleepUntil(start, ClockNs(options, chars[0].writeNs), stop))
                break;

            bool present = SimReaderPresent(output);
            if (!present && !paced) {
                // Without pauses nothing would hold the loop: wait for the
                // next reader instead of running through the scenario.
                if (wasPresent) LogReader(options.log, NsBetween(start, Now()), false);
                wasPresent = false;
                if (!WaitForReader(output, stop)) break;
                present = true;
            }
            const long long ns = NsBetween(start, Now());
            if (present != wasPresent) LogReader(options.log, ns, present);
            wasPresent = present;
            if (!present) {
                counts.skipped++;
                continue;
            }

            // Group by group, each at its time (one group a copy in character mode).
            int written = 0;
            SimWriteResult result = SIM_WRITE_OK;
            for (int i = 0; i < count && result == SIM_WRITE_OK;) {
                uint8_t group[64];
                int n = 0;
                while (i + n < count && n < 64 && chars[i + n].writeNs == chars[i].writeNs) {
                    group[n] = chars[i + n].value;
                    n++;
                }
                if (paced && i > 0 && !SleepUntil(start, ClockNs(options, chars[i].writeNs), stop))
                    break;
                int got = 0;
                result = SimWrite(output, group, n, &got, stop);
                written += got;
                if (got < n) break;
                i += n;
            }
            if (result == SIM_WRITE_FAILED) status = 1;
            if (written > 0 || count == 0) {
                if (options.log)
                    LogCopy(options.log, ns, copy + 1, truth, chars, written, options.line.line);
                counts.copies++;
                counts.chars += written;
            }
            if (result == SIM_WRITE_NO_READER && written < count) counts.skipped++;
        }
        counts.pairs++;
    }
    if (status == 0) SimDrain(output, 2000);

    if (options.log) {
        const long long ns = NsBetween(start, Now());
        std::fprintf(options.log,
                     "# end after %lld.%03lld ms: %lld double packets, %lld copies and %lld "
                     "characters written, %lld copies not or not fully written\n",
                     ns / 1000000, (ns / 1000) % 1000, counts.pairs, counts.copies, counts.chars,
                     counts.skipped);
    }
    return status;
}
