// Reading a trace file record by record, streaming, in constant memory.
//
// The file is read in blocks into one fixed buffer inside the reader; a
// record is handed out as a view into that buffer, valid until the next call.
// Only the few bytes of a record cut by a block boundary are moved, so any
// file size passes through the same TRACE_READ_BUFFER bytes.
//
// The first record must be the 7-byte header (tag 0x65, kind 0x05, length 0),
// every later one a packet record (tag 0x65, kind 0x4F, length 1..18).  Any
// other byte, or a file that ends inside a record, stops the reader with
// TRACE_BAD and a message naming the byte offset and what was expected.
// When following a file that is still being written, the end of the file,
// also inside a record, is TRACE_WAIT instead: the caller waits and asks again.
// Asked again after a wait, the reader first looks for a new recording in
// the file's place: a file shorter than what was read, other first bytes
// than the header seen or other bytes where the last record read was (the
// recorder truncates and rewrites in place, within the same second the same
// header), or another file under the name (reopened onto the same
// descriptor number).  It then starts again
// at byte 0 with TRACE_RESTART.
//
//   OpenTraceReader    start reading an open file descriptor
//   OpenTraceMemory    start reading bytes in memory (tests, fuzzing)
//   NextTraceRecord    the next record, or why there is none (NextTraceRecordSlow
//                      behind it handles block seams, the header and every error)
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/tracefile.h"

constexpr size_t TRACE_READ_BUFFER = 1 << 20;
// Reads of 128 KiB keep the block just read in the second-level cache while
// it is parsed; a whole megabyte per read measured slower.
constexpr size_t TRACE_READ_CHUNK = 128 << 10;
constexpr size_t TRACE_PROBLEM_SIZE = 160;
// Bytes already read that stay in the buffer when it is refilled: a whole
// record, so that a follower can tell the file was rewritten under it.
constexpr size_t TRACE_KEEP_BEHIND = TRACE_HEAD_SIZE + TRACE_MAX_PACKET;

enum TraceReadResult {
    TRACE_RECORD,    // a record is in the view
    TRACE_END,       // the file ends after a whole record
    TRACE_WAIT,      // following: no further whole record yet
    TRACE_RESTART,   // following: a new recording in the file, reading starts again at 0
    TRACE_BAD,       // not a trace from `offset` on; `problem` says why
    TRACE_IO_ERROR,  // read failed; `error` holds errno
};

struct TraceView {
    uint64_t offset;  // of the record's first byte in the file
    ULONG time;       // header: seconds as if local time were UTC; packet: ms
    BYTE kind;        // TRACE_KIND_HEADER or TRACE_KIND_PACKET
    BYTE length;      // payload bytes, 0 in the header
    const BYTE* payload;
};

struct TraceReader {
    int fd;              // -1 when reading from memory
    const BYTE* memory;  // the bytes of OpenTraceMemory
    size_t memorySize;
    size_t memoryAt;
    size_t chunk;  // largest single read; small values exercise the block seams
    bool follow;
    bool stream;       // a pipe or terminal: its end is the end, even when following
    const char* path;  // following: the name to look for a new file under; nullptr none
    bool waited;       // following: the last answer was TRACE_WAIT
    bool headerSeen;
    BYTE header[TRACE_HEAD_SIZE];  // the header record as read
    uint64_t bufferOffset;         // file offset of data[start]
    size_t start, end;             // the unread bytes are data[start..end)
    uint64_t problemOffset;        // the wrong byte, or the record a file ends in
    int error;
    char problem[TRACE_PROBLEM_SIZE];
    BYTE data[TRACE_READ_BUFFER];
};

// `path`: the file's name when following (nullptr for standard input); the
// reader may reopen it onto `fd`.
void OpenTraceReader(TraceReader* reader, int fd, bool follow, const char* path);
void OpenTraceMemory(TraceReader* reader, const BYTE* bytes, size_t size, size_t chunk);

// A record's 4-byte time, stored least significant byte first whatever the
// host's byte order.
inline ULONG TraceRecordTime(const BYTE* p) {
    return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24);
}

// Everything but a whole, well-formed packet record in the buffer.
TraceReadResult NextTraceRecordSlow(TraceReader* reader, TraceView* view);

// Inline for the common case: 20 million records a day pass through here.
inline TraceReadResult NextTraceRecord(TraceReader* reader, TraceView* view) {
    const BYTE* p = reader->data + reader->start;
    if (reader->headerSeen && reader->end - reader->start >= TRACE_HEAD_SIZE + TRACE_MAX_PACKET &&
        p[4] == TRACE_TAG && p[5] == TRACE_KIND_PACKET && p[6] - 1u < TRACE_MAX_PACKET) {
        const size_t size = TRACE_HEAD_SIZE + p[6];
        view->offset = reader->bufferOffset;
        view->time = TraceRecordTime(p);
        view->kind = TRACE_KIND_PACKET;
        view->length = p[6];
        view->payload = p + TRACE_HEAD_SIZE;
        reader->start += size;
        reader->bufferOffset += size;
        return TRACE_RECORD;
    }
    return NextTraceRecordSlow(reader, view);
}
