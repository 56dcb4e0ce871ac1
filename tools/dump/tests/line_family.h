// The family of lines a decoder is judged on (line_judge.h): traffic
// profiles, each with each fault set of the line table, on lines whose
// interface and UART are drawn at random per run, and a recording that
// starts at a random character.
//
// A row is one traffic profile with one fault set.  Its runs differ by
// seed: the seed draws the scenario's details (addresses, speeds, when
// what changes), the faults, the line and the start of the recording.
//
// The line, drawn per run over the family's range:
//   edge asymmetry  -20 .. +20 us (every space at the UART longer, every mark shorter)
//   sampling        one sample at mid-bit, or the majority of three
//   UART clock      -3 .. +3 %
//   central's bit   200 .. 216 us (and all its times with it)
//   jitter          0 .. 4 us, each edge on its own
//   recording       starts at the first character after 0 .. 50 ms of line time
//
// The split, fixed before any tuning and never to be moved:
//   tuned     seeds 1 .. 9000, each parameter drawn from its grid: asymmetry
//             in steps of 5 us, clock in steps of 1 %, bit time in steps of
//             4 us, jitter in steps of 1 us (the line table's values all lie
//             on it);
//   held out  seeds from 1 000 001 on, each parameter drawn strictly between
//             two grid points (at least a tenth of a step from either).
// Tuning looks at the tuned half only; the held-out half is run once, for
// the record, never by CI or the tests.
//
// The false-positive set: three real DCC captures of a layout (1 MHz
// samples, tests/fixtures/realdcc), each through the interface and UART of
// the run, wired either way: no Motorola command may be shown.
//
//   FAMILY_PROFILES / FAMILY_PROFILE_COUNT  the traffic profiles
//   FamilyFaultRows     the line table's rows that are fault sets of the family
//   DrawLine            a run's line parameters
//   FamilyPhase         where its recording starts
//   FamilyTraffic       a run's scenario
//   RenderFamily        one run of a row through its line
//   RunFamily           one run of a row, judged
//   RealDccChars        a capture through a run's interface and UART
//   RunRealDcc          one run of a capture, judged
//   LoadRealDcc         a capture's levels, from its sigrok session file
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_table.h"
#include "tools/sim/central.h"
#include "tools/sim/sim_random.h"

constexpr uint64_t FAMILY_TUNED_LAST = 9000;
constexpr uint64_t FAMILY_HELD_OUT_FIRST = 1000001;
constexpr long long FAMILY_SECONDS_US = 20'000'000;

enum FamilyHalf : uint8_t { FAMILY_TUNED, FAMILY_HELD_OUT };

struct FamilyLine {
    long long asymmetryNs;
    bool majority;
    int clockPpm;
    long long centralBitNs;
    long long jitterNs;
    long long startUs;  // the recording starts at the first character after it
};

struct FamilyProfile {
    const char* name;
    std::string (*scenario)(SimRandom* random);
    SimCentralTiming timing;
    bool fromChange = false;  // judged from its first content change as well
};

extern const FamilyProfile FAMILY_PROFILES[];
extern const size_t FAMILY_PROFILE_COUNT;

struct FamilyRun {
    bool ok = false;
    FamilyLine line{};
    size_t phase = 0;  // characters not recorded
    Judgement judgement;
    Judgement fromChange;      // JudgeFromFirstChange, for a profile that asks for it
    std::string firstPhantom;  // the command and the characters around it
};

// The line table's rows that are the family's fault sets (all but the
// direct accessory form and inverted wiring, which are lines, not faults).
std::vector<const LineRow*> FamilyFaultRows();

FamilyLine DrawLine(uint64_t seed, uint64_t row, FamilyHalf half);

// The first character the run's recording holds: the first after the
// line's `startUs`.
size_t FamilyPhase(const std::vector<SimLineChar>& chars, const FamilyLine& line);

// A profile's scenario for a seed: the same text on every machine.
std::string FamilyTraffic(const FamilyProfile& profile, uint64_t seed);

// A run of a row through its line, not judged.
Rendered RenderFamily(const FamilyProfile& profile, const LineRow& faults, uint64_t seed,
                      uint64_t row, FamilyHalf half);

FamilyRun RunFamily(const FamilyProfile& profile, const LineRow& faults, uint64_t seed,
                    uint64_t row, FamilyHalf half);

// Levels one a microsecond (1 high), empty where the file cannot be read.
std::vector<uint8_t> LoadRealDcc(const char* path);

// A capture through the run's interface and UART: the characters it delivers.
std::vector<SimLineChar> RealDccChars(const std::vector<uint8_t>& levels, bool inverted,
                                      uint64_t seed, uint64_t row, FamilyHalf half);

FamilyRun RunRealDcc(const std::vector<uint8_t>& levels, bool inverted, uint64_t seed, uint64_t row,
                     FamilyHalf half);
