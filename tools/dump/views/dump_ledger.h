// `--ledger`: what every locomotive and every turnout got, and where the
// decoder could not see it, at the end of a recording (text or one JSON
// object).
//
// Per locomotive: first and last seen, commands, the longest time without a
// refresh and when, every change with its time and every span it was
// unseen in noise (layout_state.h), in the order they happened; a span still
// open at the end (noise after its last sighting) is "unseen from ... to the
// end".
// Per turnout output: every command as the central unit sends it, a burst of
// double packets of one state (gaps under LEDGER_BURST_GAP_MS), with the
// packets decoded and the noise events at its place (inside it or within
// LEDGER_NEAR_MS of it) counted as damaged: "on: 3 decoded, 1 damaged".  An
// 'on' with no 'off' decoded after it is a question, "off not seen": the
// release may be inside noise or never sent.
//
// What is kept grows with the changes and the bursts, not with the trace: a
// refresh that repeats what is known adds nothing.  A locomotive keeps its
// first LEDGER_EVENTS_MAX changes and spans and counts the rest ("... N
// later changes and spans not kept"); --at or --from/--to choose others.
//
//   LedgerBegin   forget what an earlier recording collected
//   LedgerChange  a change of the layout (what ApplyLayoutCommand reports)
//   LedgerNoise   a noise event, for the turnouts' damaged packets
//   PrintLedger   the ledger of the recording so far, ended at `endMs`
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/layout_state.h"
#include "tools/dump/views/dump_output.h"

constexpr uint32_t LEDGER_BURST_GAP_MS = 500;  // a central unit repeats a switching within this
constexpr uint32_t LEDGER_NEAR_MS = 100;    // noise this close to a burst may be one of its packets
constexpr size_t LEDGER_EVENTS_MAX = 4096;  // changes and spans kept per locomotive

void LedgerBegin();
void LedgerChange(uint32_t timeMs, const LayoutChange& change);
void LedgerNoise(uint32_t fromMs, uint32_t toMs);
// `json`: one JSON object instead of text; `start`: the recording's start
// for the JSON member (nullptr unknown).
void PrintLedger(DumpOutput* out, bool json, const LayoutState& layout, const char* start,
                 uint32_t endMs);
