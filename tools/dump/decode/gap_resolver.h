// The gap resolver: the most likely reading of a window of the character
// stream, as whole double packets and, between them, characters that
// belong to no packet, and what each packet of that reading wins by over
// the best reading that puts a packet a few characters off it.
//
// A reading is scored by its cost in nats (minus the natural logarithm of
// its likelihood against a line that carries nothing), the sum of its
// tokens' costs (the cost table; the decoder learns the two fault rows
// from the stream):
//
//   token                         cost                       evidence
//   a unit (double packet)        its own: 0 for clean       its characters read as one
//                                 characters, less for one   command twice; a central
//                                 shown before               repeats every command
//   the first character of a      `fault`                    a lost or added character, a
//   stretch of no packet                                     spike, a foreign burst: rare
//   each character of it          `junk`                     a character no packet explains
//   a start `slip` characters     `fault` per character      the unit before lost a
//   before the window, or the                                character in a run of equal
//   next unit 1..GAP_OVERLAP                                 characters at its end, which
//   before this one's end                                    the copies hid
//
// The window starts at a boundary: hard (a pause, a recording that began
// in silence), locked (the end of a packet shown: a start a character or
// two before it costs a fault each), or soft (after noise, or a recording
// begun in the middle of the signal: up to a double packet's characters
// at its start belong to a packet begun before and cost nothing).  It
// ends (GapEnd) hard (a silence of the line, characters after it: the
// last packet ended there), cut (the end of the trace, or a pause nothing
// follows yet: the recording may have stopped inside a packet, whose
// GAP_FREE_EDGE characters or fewer cost nothing; more characters of no
// packet cost what they cost, the fault's too), or soft (the look-ahead: a
// reading may end anywhere, its last characters of no packet costing
// `junk` each but no fault where they begin within GAP_FREE_TAIL of the
// end, for the fault's other side has not come (a longer stretch of no
// packet began inside the window, with its fault); the last GAP_FREE_EDGE
// characters cost nothing, as a packet may begin there).
//
// Two passes (best cost up to each position, best cost from it on) give,
// for every unit, the cost of the best reading that uses it; a packet's
// margin is the least of those costs over the units that start a few
// characters off it, minus the best cost.
//
//   ResolveGap      the two passes over a window filled in by the caller
//   GapStart        where the best reading starts
//   GapNextToken    the next token of the best reading
//   GapThrough      the cost of the best reading that uses the unit at a position
//   UnitOn          the best cost from a unit on
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GAP_MAX = 768;       // characters in a window
constexpr size_t GAP_OVERLAP = 2;     // the next unit may begin this many characters early
constexpr size_t GAP_FREE_EDGE = 35;  // a double packet less one: free at a soft start
// Characters at a soft end never handed on as noise by the look-ahead
// alone: three double packets less one.
constexpr size_t GAP_FREE_TAIL = 107;
constexpr float GAP_INFINITE = 1e30f;  // no reading

struct GapUnit {
    uint8_t length;  // 0: no unit starts here
    float cost;
};

enum GapEnd : uint8_t { GAP_END_HARD, GAP_END_CUT, GAP_END_SOFT };

struct GapCosts {
    float fault;  // the first character of a stretch of no packet
    float junk;   // every character of it
};

struct GapResolver {
    // Filled in by the caller.
    size_t count;  // characters in the window, at most GAP_MAX
    GapCosts costs;
    GapUnit units[GAP_MAX];    // per position: the unit that starts there
    float startUnit[GAP_MAX];  // start at a boundary here (GAP_INFINITE: not)
    float startJunk[GAP_MAX];  // start inside a stretch of no packet here
    GapEnd end;
    // Computed.
    float best;
    float foreUnit[GAP_MAX + 1], foreJunk[GAP_MAX + 1];  // best cost to here
    float backUnit[GAP_MAX + 1], backJunk[GAP_MAX + 1];  // best cost from here on
};

struct GapToken {
    size_t from, to;  // [from, to) of the window
    size_t next;      // where the reading goes on: `to`, or 1..GAP_OVERLAP before
    bool unit;        // a unit, or characters of no packet
};

// Clears the caller's part: no units, no starts, costs as given.
void ClearGap(GapResolver* r, size_t count, const GapCosts& costs, GapEnd end);

void ResolveGap(GapResolver* r);

// Where the best reading starts: its first position and whether it begins
// inside a stretch of no packet.
void GapStart(const GapResolver* r, size_t* at, bool* inJunk);

// The next token of the best reading from `at` (after a unit or a start
// at a boundary when !inJunk); false at the end of the window, or where
// only the free characters of a soft end are left.
bool GapNextToken(const GapResolver* r, size_t at, bool inJunk, GapToken* token);

// The cost of the best reading that uses the unit at `at`; GAP_INFINITE
// where none starts there.
float GapThrough(const GapResolver* r, size_t at);

// The best cost from the unit at `at` on, the unit included.
float UnitOn(const GapResolver* r, size_t at);
