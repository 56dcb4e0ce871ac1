// The play loop; see play.h.
#include "tools/sim/play.h"

#include <time.h>

#include <cerrno>
#include <cmath>

namespace {

// What the play did, for the last line of the log.
struct PlayCounts {
    long long pairs;
    long long copies;
    long long chars;
    long long skipped;  // copies not written: no reader
};

uint64_t RandomState;

// splitmix64: the same sequence from the same --seed on every machine.
uint64_t NextRandom() {
    uint64_t z = (RandomState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double RandomUnit() {
    return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
}

// Loses or corrupts characters; returns the count left.  A glitch flips one
// of the six data bits, as a spike on the line would.
int Damage(const SimOptions& options, const uint8_t* in, int count, uint8_t* out) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (options.dropRate > 0 && RandomUnit() < options.dropRate) continue;
        uint8_t c = in[i];
        if (options.glitchRate > 0 && RandomUnit() < options.glitchRate)
            c ^= static_cast<uint8_t>(1u << (NextRandom() % 6));
        out[n++] = c;
    }
    return n;
}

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
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
        if (*stop) return false;
    return !*stop;
}

// Time a reader gets between opening the pty and the first character.
constexpr long long SIM_READER_SETTLE_MS = 100;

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

void LogCopy(FILE* log, long long ns, int copy, const SimPacket& packet, const uint8_t* chars,
             int count) {
    std::fprintf(log, "%lld.%03lld %d %s %d", ns / 1000000, (ns / 1000) % 1000, copy,
                 KindName(packet.kind), count);
    for (int i = 0; i < count; i++) std::fprintf(log, " %02X", chars[i]);
    std::fprintf(log, " # %s\n", packet.text);
}

}  // namespace

int SimPlay(const SimOptions& options, SimCentral* central, SimOutput* output,
            const volatile sig_atomic_t* stop) {
    RandomState = options.seed;
    PlayCounts counts = {};
    if (options.log)
        std::fprintf(options.log,
                     "# pelitrax-sim on %s: time_ms copy kind count characters... # command\n",
                     output->path);

    // On a pty the play starts with its reader, so that the scenario's
    // first commands are not lost to a recorder still starting up: a
    // recorder programs its port after opening it and then empties the
    // port's input, so the play waits a moment longer.
    if (output->pty) {
        while (!SimReaderPresent(output) && !*stop) {
            const timespec pause = {0, 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        SleepUntil(Now(), SIM_READER_SETTLE_MS * 1000000LL, stop);
    }

    const timespec start = Now();
    int status = 0;
    bool wasPresent = true;
    SimBurst burst;
    while (!*stop && status == 0) {
        if (options.count >= 0 && counts.pairs >= options.count) break;
        if (!SimCentralNext(central, &burst)) break;
        if (options.durationUs >= 0 && burst.startUs[0] >= options.durationUs) break;
        for (int copy = 0; copy < 2 && status == 0; copy++) {
            if (options.rate > 0 &&
                !SleepUntil(start, std::llround(burst.startUs[copy] * 1000.0 / options.rate), stop))
                break;
            uint8_t chars[MM_LOCO_CHARS];
            const int count = Damage(options, burst.packet.chars, burst.packet.count, chars);

            const bool present = SimReaderPresent(output);
            const long long ns = NsBetween(start, Now());
            if (present != wasPresent && options.log)
                std::fprintf(options.log, "# %lld.%03lld reader %s\n", ns / 1000000,
                             (ns / 1000) % 1000, present ? "back" : "gone");
            wasPresent = present;
            if (!present) {
                counts.skipped++;
                continue;
            }
            int written = 0;
            const SimWriteResult result = SimWrite(output, chars, count, &written, stop);
            if (result == SIM_WRITE_FAILED) status = 1;
            if (written > 0 || count == 0) {
                if (options.log) LogCopy(options.log, ns, copy + 1, burst.packet, chars, written);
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
