// `--changes`: a line only where a locomotive's or an accessory output's
// state changed, with the old and the new value, in the three formats.
//
//   text  "   12.345  loco 34  step 4 -> 7  direction forward -> reverse"
//         a decoder's first command shows its whole known state:
//         "   12.000  loco 34  new  MM2  step 4  reverse  F0 on"
//   a blind span that a sighting ends (LAYOUT_UNSEEN) is a line of its own
//   before the change: "    8.390  loco 78  unseen from 6.000 to 8.390 s (noise)",
//   in JSON {"t":..,"kind":"unseen","of":"loco","address":78,"from":..,"to":..},
//   in CSV a row of field "unseen" with old = from and new = to (ms)
//   json  one object a change: "t", "kind", the decoder's identity, "first",
//         "state" (all known fields after the command), "changes" (each
//         changed field as [old, new], null where the old one was unknown)
//   csv   one row per changed field: t,kind,address,accessory,output,color,
//         field,old,new,start (a first command: one row per known field,
//         old empty)
//
// The text is built with snprintf into the caller's buffer: changes are a
// few per second even on a busy layout.
//
//   FormatChange      one change in the chosen format, lines ending in '\n'
//   CHANGES_CSV_HEADER  the header row of the CSV form
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/dump/decode/layout_state.h"
#include "tools/dump/decode/wall_time.h"

enum ChangeFormat { CHANGE_TEXT, CHANGE_CSV, CHANGE_JSON };

constexpr size_t CHANGE_TEXT_MAX = 1024;  // longest output of one change, all formats

extern const char CHANGES_CSV_HEADER[];

// Writes the lines for `change` at stamp `timeMs` into `out` (at least
// CHANGE_TEXT_MAX bytes) and returns their length; 0 when the change has
// no bits.  `start` is the recording's start for the CSV column ("" if unknown);
// `clock` how stamps are written (text: seconds or the time of day; JSON adds
// "time", CSV's t column is the ISO time with a wall clock).
size_t FormatChange(const LayoutChange& change, uint32_t timeMs, ChangeFormat format,
                    const char* start, const StampClock& clock, char* out);
