// `--plot FILE.svg`: a picture of a recording, one self-contained SVG file.
//
// What it shows, for a picture of 1600 pixels that a forum post can carry:
// - One lane per locomotive, sorted by address and named on the picture
//   ("loco 34 MM2"): its speed step (0..14) as a step line over time, blue
//   while it runs forward, orange in reverse, grey where the direction is
//   not known (MM1), a black diamond at each MM1 direction change; below
//   the line F0..F4 as bars where the function is on.  The lane's height
//   shrinks with the number of locomotives, never below what a label needs.
// - One lane per turnout (accessory number; "decoder D/O" where the number
//   is not known), named on the picture: a mark per switching, red or
//   green as the output, filled for on, hollow for off.
// - Noise as grey spans over every lane; where a locomotive was unseen in
//   noise (LAYOUT_UNSEEN) its line breaks and its lane is shaded from its
//   last sighting to the next (<rect class="unseen">).  Noise that looks
//   like another protocol (DCC, mfx) is a thin band of its own above the
//   lanes, <g class="foreign">, not the background.
// - A time axis in seconds and a legend.  A recording with no command
//   decoded says so on the picture.
//
// Bounded: points closer than a bucket of time are one (the bucket doubles
// when the points collected outgrow PLOT_POINTS_MAX), what falls within a
// pixel is drawn once, and the file is written as a stream.  Every lane is a
// group <g class="loco" data-address="N"> or <g class="turnout"
// data-accessory="N"> (inside <g class="accessories">), the spans in
// <g class="noise">.
//
//   PlotBegin     forget what an earlier run collected
//   PlotTitle     the recording's start for the title
//   PlotChange    a change of the layout (what ApplyLayoutCommand reports)
//   PlotNoise     a disturbance from `fromMs` to `toMs`; `foreign`: another protocol
//   PlotSeen      a stamp of the recording, to span the time axis
//   PlotWrite     the SVG to `path`, titled with the trace's `name`; false with
//                 errno set when it cannot be written
#pragma once

#include <cstdint>

#include "tools/dump/decode/layout_state.h"

void PlotBegin();
void PlotTitle(const char* start);
void PlotChange(uint32_t timeMs, const LayoutChange& change);
void PlotNoise(uint32_t fromMs, uint32_t toMs, bool foreign);
void PlotSeen(uint32_t timeMs);
bool PlotWrite(const char* path, const char* name);
