// Which decoded commands a run shows: locomotive addresses, accessory
// numbers and a time window, on top of --address and --kind.
//
// - With neither a locomotive nor an accessory list every kind passes.  With
//   one or both, only the listed locomotives' commands and the listed
//   accessory numbers' commands pass (nothing of other kinds, idle and
//   noise included): `--loco 34` is locomotive 34, never accessory decoder 34.
// - The window is in seconds since the start of the recording, the same
//   figures the listing prints; both ends belong to it.  An end given as a
//   time of day (14:03, 14:03:12) is placed per recording, at the first such
//   time at or after its start (ResolveTimesOfDay at each header).
//
//   ParseNumberList   "34,12,83" into a set of numbers within a range
//   ParseSeconds      "12.5" into milliseconds
//   ParseWindowEnd    seconds, or a time of day (wall_time.h) kept for each recording
//   ResolveTimesOfDay the window's times of day as stamps of a recording that
//                     started at `startSeconds` (the header's time)
//   FilterCommand     whether a decoded command at a stamp passes
//   FilterTime        whether a stamp lies in the window (for records)
//   FilterSpan        whether a stretch of time overlaps the window (for noise:
//                     every view shows where it could not see, whatever its lists)
#pragma once

#include <cstdint>

#include "tools/mm/mm_decode.h"

constexpr int FILTER_ACCESSORIES = 1021;  // numbers 1..1020
constexpr uint32_t FILTER_NO_END = UINT32_MAX;
constexpr uint32_t FILTER_NO_DAY = UINT32_MAX;

struct DumpFilter {
    bool locoList;       // --loco given
    bool accessoryList;  // --accessory given
    bool loco[256];
    bool accessory[FILTER_ACCESSORIES];
    uint32_t fromMs, toMs;  // 0 and FILTER_NO_END when not given
    // Ends given as times of day (seconds of the day), FILTER_NO_DAY for none;
    // `aroundMs` widens the window around them (--at).
    uint32_t fromDay, toDay;
    uint32_t aroundMs;
};

void DefaultDumpFilter(DumpFilter* filter);

// Marks every number of a comma-separated list in `set` (low..high).
// false for an empty item, a number out of range or anything else.
bool ParseNumberList(const char* text, int low, int high, bool* set);

// A number of seconds with up to three decimals ("12", "12.345") into
// milliseconds; false for anything else (negative, more decimals, too big).
bool ParseSeconds(const char* text, uint32_t* ms);

// `day`: the end's time of day, FILTER_NO_DAY when `text` gave seconds.
bool ParseWindowEnd(const char* text, uint32_t* ms, uint32_t* day);
void ResolveTimesOfDay(DumpFilter* filter, uint32_t startSeconds);
bool FilterTime(const DumpFilter& filter, uint32_t timeMs);
bool FilterSpan(const DumpFilter& filter, uint32_t fromMs, uint32_t toMs);
bool FilterCommand(const DumpFilter& filter, uint32_t timeMs, const MmDecoded& command);
