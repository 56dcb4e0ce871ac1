// One recording: open the port, create the trace file, then read the port
// and cut what it delivers into packet records until StopFlag reads '+',
// and print the summary.
//
// Received characters wait in a 4096-byte ring.  Every 18 of them become a
// record as soon as they have been read; a remainder of 1..18 becomes a
// shorter record at the first read that comes back empty after the line has
// been quiet for the port's read time-out.  Characters of a pass with a
// receive error stay pending and are cut with what follows them.  The
// values of the characters are never looked at.
//
// Only while characters wait to be cut does a read wait the read time-out;
// with none the loop waits for the line without a time limit (a stop
// request ends that wait), so a quiet line costs nothing.  Where asked and
// standard error is a terminal, a status line (status.h) is redrawn once a
// second, and the waits end in time for it.
//
// The loop ends on StopFlag, when a record cannot be written at a silence,
// or when the port has gone away (adapter unplugged).  After a stop the
// port is read once more without waiting (twice where the ring wraps), for
// the characters that came before the stop and were not yet read.  At every
// end the characters still pending become records (18 at a time and the
// rest), then the summary is printed and port and trace file are closed.
#pragma once

#include "platform/osservices.h"

constexpr ULONG INPUT_RING_SIZE = 4096;

// What the summary reports; every counter wraps modulo 2^32.
struct CaptureCounts {
    ULONG readCalls;  // reads that brought characters or cut a remainder
    ULONG receiveErrors;
    ULONG bytesRead;
    ULONG bytesRecorded;
    ULONG packets;
    ULONG maxPending;
};

// What the command line chose for one recording.
struct RecordingSettings {
    int portIndex;          // COM1..COM8 as 0..7, when portPath is null
    const char* portPath;   // the terminal device's own path, or null
    const char* traceName;  // null: Pelitrax.TRC
    bool replaceTrace;      // false: an existing trace file is kept (-n)
    bool statusLine;        // the status line, where standard error is a terminal
};

// Returns false when the recording never began: the trace file's name was
// refused, or the port, the input buffer or the trace file could not be set
// up (the message has been printed).  True once data collection began,
// however it ended.
bool RecordTrace(const RecordingSettings& settings);
// COM(portIndex+1) into Pelitrax.TRC, replaced, without status line.
bool RecordTrace(int portIndex);

// The summary lines for a recording of `recordingMs` milliseconds.
void PrintCaptureSummary(const CaptureCounts& counts, ULONG recordingMs);
