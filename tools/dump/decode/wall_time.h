// Times of day in pelitrax-dump: a window given as a time of day, and the
// stamps written as times of day (`--time wall`).
//
// The header of a recording holds its start as local time in whole seconds,
// counted as if local time were UTC (trace/tracefile.h).  So a time of day is
// the start plus the stamp broken down without a time zone: no offset can be
// written (ISO 8601 without Z), and the milliseconds count from a start
// known to the second only.
//
//   ParseTimeOfDay   "14:03" or "14:03:12" into seconds of the day
//   TimeOfDayAfter   the stamp (ms after the start) at which that time of day
//                    first comes, at or after the start
//   FormatStamp      a stamp as the listing writes it: "   12.345" (seconds
//                    since the start) or "14:03:12.345", or in ISO form
//                    "2027-01-03T14:03:12.345" for CSV and JSON
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/tracefile.h"

constexpr size_t STAMP_TEXT = 32;
constexpr uint32_t SECONDS_PER_DAY = 86400;

// How stamps are written: seconds since the start, or times of day.
struct StampClock {
    bool wall;           // `--time wall` and the start is known
    ULONG startSeconds;  // the header's time
};

enum StampForm {
    STAMP_COLUMN,  // text: "   12.345" (five places for the seconds) or "14:03:12.345"
    STAMP_ISO,     // "2027-01-03T14:03:12.345" (wall only)
};

bool ParseTimeOfDay(const char* text, uint32_t* secondOfDay);
// UINT32_MAX when the start is unknown (TRACE_TIME_INVALID).
uint32_t TimeOfDayAfter(ULONG startSeconds, uint32_t secondOfDay);
size_t FormatStamp(const StampClock& clock, uint32_t ms, StampForm form, char text[STAMP_TEXT]);
