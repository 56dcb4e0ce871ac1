// One recording: open the port, create the trace file, then read the port
// and cut what it delivers into packet records until StopFlag reads '+',
// and print the summary.
//
// Received characters wait in a 4096-byte ring.  Every 18 of them become a
// record as soon as they have been read; a remainder of 1..17 becomes a
// shorter record at the first read that comes back empty after the line has
// been quiet for the port's read time-out.  Characters of a pass with a
// receive error stay pending and are cut with what follows them.
#pragma once

#include "platform/osservices.h"

constexpr ULONG INPUT_RING_SIZE = 4096;

void RecordTrace(int portIndex);
