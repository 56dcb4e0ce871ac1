// `--plot FILE.svg`: a picture of a recording, one self-contained SVG file.
//
// What it shows:
// - One lane per locomotive, sorted by address: its speed step (0..14) as a
//   step line over time, blue while it runs forward, orange in reverse, grey
//   where the direction is not known (MM1); below the line F0..F4 as bars
//   where the function is on.  The lane's height shrinks with the number of
//   locomotives (2 get tall lanes, 40 narrow ones), never below what a
//   label needs.
// - One lane of accessory switchings: a mark per switched output, red or
//   green as the output, filled for on, hollow for off; hovering shows its
//   number in a browser.
// - Noise as grey spans over every lane; where a locomotive was unseen in
//   noise (LAYOUT_UNSEEN) its line breaks and its lane is shaded from its
//   last sighting to the next (<rect class="unseen">); a time axis in
//   seconds; a legend.
//
// The module collects what it needs while the trace is read (only the
// changes, not every command) and writes the file at the end.  Every lane
// is a group <g class="loco" data-address="N">, the accessory marks are in
// <g class="accessories">, the spans in <g class="noise">.
//
//   PlotBegin     forget what an earlier run collected
//   PlotTitle     the recording's start for the title
//   PlotChange    a change of the layout (what ApplyLayoutCommand reports)
//   PlotNoise     a disturbance from `fromMs` to `toMs`
//   PlotSeen      a stamp of the recording, to span the time axis
//   PlotWrite     the SVG to `path`, titled with the trace's `name`; false with
//                 errno set when it cannot be written
#pragma once

#include <cstdint>

#include "tools/dump/decode/layout_state.h"

void PlotBegin();
void PlotTitle(const char* start);
void PlotChange(uint32_t timeMs, const LayoutChange& change);
void PlotNoise(uint32_t fromMs, uint32_t toMs);
void PlotSeen(uint32_t timeMs);
bool PlotWrite(const char* path, const char* name);
