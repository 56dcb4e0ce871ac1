// The trace file Pelitrax.TRC: a 7-byte header record with the wall-clock
// start time, then one packet record per group of received characters.
//
// Every record is   time (4 bytes, little-endian) | tag 0x65 | kind | length | payload
// with kind 0x05 and length 0 in the header (time: local date and time in
// seconds since 1970 counted as if it were UTC), kind 0x4F and length 1..18
// in a packet record (time: milliseconds since the start of recording).
// Records are written whole, one write call each, from a single buffer.
// A write cut short (a full disk, a file size limit) is cut off the file
// again, so the file is always a sequence of whole records: a reader walks
// it by the length bytes, and a torn record's bytes would be taken for the
// head of the record behind them.
#pragma once

#include <bit>

#include "platform/osservices.h"

static_assert(std::endian::native == std::endian::little,
              "the record's time field is stored in the machine's byte order");

constexpr BYTE TRACE_TAG = 0x65;
constexpr BYTE TRACE_KIND_HEADER = 0x05;
constexpr BYTE TRACE_KIND_PACKET = 0x4F;
constexpr ULONG TRACE_HEAD_SIZE = 7;
constexpr ULONG TRACE_PAYLOAD_SIZE = 255;
constexpr ULONG TRACE_MAX_PACKET = 18;
constexpr ULONG TRACE_NAME_SIZE = 4096;  // a path, as -o may give one
constexpr ULONG TRACE_TIME_INVALID = 0xFFFFFFFF;

#pragma pack(push, 1)
struct TraceRecord {
    ULONG time;
    BYTE tag;
    BYTE kind;
    BYTE length;
    BYTE payload[TRACE_PAYLOAD_SIZE];
};
#pragma pack(pop)
static_assert(sizeof(TraceRecord) == TRACE_HEAD_SIZE + TRACE_PAYLOAD_SIZE);

// A packet write that keeps failing the same way (a full disk at the full
// line rate) is reported once, then again at most once a second with the
// number of records lost since the previous message.
constexpr ULONG TRACE_REPEAT_MESSAGE_MS = 1000;

struct TraceFile {
    char name[TRACE_NAME_SIZE];
    HFILE handle;
    TraceRecord record;
    // The bytes of the header and of the whole records written, where the
    // next record goes; torn while a record cut short lies behind them and
    // could not be cut off yet.
    LONGLONG length;
    bool torn;
    // The last packet write failure reported: the request and its rc, the
    // stamp it was reported at, and the records lost the same way since.
    bool failing;
    const char* failStep;
    APIRET failRc;
    ULONG failReportedMs;
    ULONG failedSinceReport;
};

// The trace file's name: `requested` (-o), or "Pelitrax.TRC" formed from
// the program's name when it is null.  false when it does not fit `size`.
bool TraceFileName(const char* requested, char* name, ULONG size);

// Whether something of that name (null: the default) exists already.
bool TraceFileExists(const char* requested);

// Looks at what the trace file's name (`requested`, null: the default)
// holds now, before the port is opened and without creating or changing
// anything: false, with a message, when it is something that must never
// take a trace (a symbolic link, a FIFO, a device) or a name too long.  A
// missing file, or any other failure to look, is left to CreateTraceFile
// and its messages.
bool CheckTraceFileName(TraceFile* trace, const char* requested = nullptr);

// Creates the trace file `requested` (null: the default name), replacing
// an existing one unless `replace` is false, and writes its header record.
// false after a failure whose message has been printed.
bool CreateTraceFile(TraceFile* trace, const char* requested = nullptr, bool replace = true);

// Appends one packet record of `count` (1..18) characters stamped `timeMs`.
// false after a failure (also a short write, whose bytes are cut off the
// file again); its message is printed unless the same failure was reported
// less than a second (of stamps) before.  While a torn record cannot be
// cut off, no record is written behind it: each is lost.
bool WriteTraceRecord(TraceFile* trace, ULONG timeMs, const BYTE* chars, ULONG count);

// Ends the writing of records, before the summary: the failures that the
// once-a-second rule held back are reported now with their count, so the
// last one is never hidden (the one that ends a recording, say), and a
// torn record that could not be cut off yet is tried once more.
void FinishTraceFile(TraceFile* trace);

// The header's time for a local calendar date and time: seconds since
// 1970-01-01 00:00:00 as if the local time were UTC; TRACE_TIME_INVALID for
// a year before 1970 or after 2037.
ULONG TraceHeaderTime(const DATETIME& local);
