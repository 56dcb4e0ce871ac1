// The tolerance sweep of line-sweep: which edge timings at the UART the
// decoder tolerates, on an otherwise clean line.  Each cell is one traffic
// with one edge asymmetry D and one per-edge jitter; its runs differ by
// seed (the traffic's details and the jitter's draws).
//
// The line of a cell: the line model's waveform with 104 us accessory
// bits, every space interval at the UART D longer and every mark D shorter
// (D > 0 lengthens the track's pulses with the usual wiring), each edge
// jittered on its own within +-jitter, a central's 208 us bit, a UART with
// an exact clock sampling once at mid-bit; no injected fault, and the
// recording starts with the line.
//
// The grid: D from -20 to +20 us in steps of 2 us, jitter 0 to 4 us in
// steps of 1 us, for two traffics:
//   locomotives  the generator's default scenario; its locomotive double
//                packets are counted
//   turnouts     a few locomotives and a turnout command every 50 ms; its
//                accessory double packets are counted
// Packets never sent are counted whatever their kind.
//
// Recall here is of the untouched double packets, not only of the clean
// ones: a line that breaks characters is what the sweep measures, so a
// double packet the UART misread counts as one not shown.  A cell's row
// holds, unlike the other rows, as "shown" the untouched double packets
// shown at their place; "clean" says how many of them the UART delivered
// in the run's own alphabet (line_judge.h), the share that tells whether
// the UART read the line consistently.
//
// A cell is a row of the sweep's totals (line_totals.h) whose name says the
// cell, "tolerance: turnouts, D -4 us, jitter 2 us": the rows of parallel
// runs add up as any others, and the Markdown finds each cell by its name.
//
//   TOLERANCE_CELL_COUNT  the cells of the grid
//   ToleranceCellAt       a cell by its index: traffic, then D, then jitter
//   ToleranceRowName      a cell's row name
//   ToleranceCellOf       the cell a row name says, false for any other row
//   IsToleranceRow        a row of this sweep (its prefix), well formed or not
//   RunTolerance          one run of a cell, judged, into its row
//   ToleranceMarkdown     the cells as matrices, D down and jitter across:
//                         per traffic the recall (shown of untouched),
//                         the packets never sent
//                         and the share of untouched double packets in the
//                         run's own alphabet ("none untouched" where none)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/dump/tests/line_totals.h"

constexpr int TOLERANCE_ASYMMETRY_MIN_US = -20;
constexpr int TOLERANCE_ASYMMETRY_STEP_US = 2;
constexpr int TOLERANCE_ASYMMETRY_STEPS = 20;
constexpr int TOLERANCE_JITTER_MAX_US = 4;             // in steps of 1 us
constexpr long long TOLERANCE_SECONDS_US = 4'000'000;  // line time of one run

enum ToleranceTraffic : uint8_t { TOLERANCE_LOCOS, TOLERANCE_TURNOUTS, TOLERANCE_TRAFFIC_COUNT };

constexpr size_t TOLERANCE_CELL_COUNT =
    TOLERANCE_TRAFFIC_COUNT * (TOLERANCE_ASYMMETRY_STEPS + 1) * (TOLERANCE_JITTER_MAX_US + 1);

struct ToleranceCell {
    ToleranceTraffic traffic;
    int asymmetryUs;
    int jitterUs;
};

ToleranceCell ToleranceCellAt(size_t index);
std::string ToleranceRowName(const ToleranceCell& cell);
bool ToleranceCellOf(const std::string& name, ToleranceCell* cell);
bool IsToleranceRow(const std::string& name);

// false, said on stdout, where the line model failed.
bool RunTolerance(Sweep* sweep, const ToleranceCell& cell, uint64_t seed);

std::string ToleranceMarkdown(const Sweep& sweep);
