// Reading a trace file record by record; see trace_reader.h.
#include "tools/dump/decode/trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/fd_io.h"

namespace {

void Reset(TraceReader* reader) {
    reader->headerSeen = false;
    reader->waited = false;
    reader->bufferOffset = 0;
    reader->start = reader->end = 0;
    reader->problemOffset = 0;
    reader->error = 0;
    reader->problem[0] = '\0';
}

// `at`: the offending byte's distance from the start of the record.
TraceReadResult Bad(TraceReader* reader, unsigned at, const char* format, unsigned a,
                    unsigned b = 0, unsigned c = 0) {
    reader->problemOffset = reader->bufferOffset + at;
    std::snprintf(reader->problem, sizeof reader->problem, format, a, b, c);
    return TRACE_BAD;
}

// Offsets of the head's fields behind the 4-byte time.
constexpr unsigned AT_TAG = 4, AT_KIND = 5, AT_LENGTH = 6;

// Checks as much of the record at data[start] as has arrived, so junk is
// reported at its byte even where the file ends before a whole head.
TraceReadResult CheckHead(TraceReader* reader, const BYTE* p, size_t avail) {
    if (avail > AT_TAG && p[AT_TAG] != TRACE_TAG)
        return Bad(reader, AT_TAG, "tag 0x%02X, expected 0x%02X", p[AT_TAG], TRACE_TAG);
    if (avail > AT_KIND && !reader->headerSeen && p[AT_KIND] != TRACE_KIND_HEADER)
        return Bad(reader, AT_KIND, "kind 0x%02X, expected 0x%02X (header record)", p[AT_KIND],
                   TRACE_KIND_HEADER);
    if (avail > AT_KIND && reader->headerSeen && p[AT_KIND] != TRACE_KIND_PACKET)
        return Bad(reader, AT_KIND, "kind 0x%02X, expected 0x%02X (packet record)", p[AT_KIND],
                   TRACE_KIND_PACKET);
    if (avail > AT_LENGTH && !reader->headerSeen && p[AT_LENGTH] != 0)
        return Bad(reader, AT_LENGTH, "length %u, expected 0 in the header record", p[AT_LENGTH]);
    if (avail > AT_LENGTH && reader->headerSeen &&
        (p[AT_LENGTH] == 0 || p[AT_LENGTH] > TRACE_MAX_PACKET))
        return Bad(reader, AT_LENGTH, "length %u, expected 1 to %u", p[AT_LENGTH],
                   TRACE_MAX_PACKET);
    return TRACE_RECORD;
}

constexpr long REFILL_ERROR = -1;
constexpr long REFILL_INTERRUPTED = -2;  // following: a signal cut a read short

// Reads the next block behind the unread bytes.  >0 bytes added, 0 at the
// end of the source, or REFILL_ERROR / REFILL_INTERRUPTED.
long Refill(TraceReader* reader) {
    const size_t unread = reader->end - reader->start;
    // The last bytes already read stay in front: NewRecording compares them.
    const size_t keep = reader->start < TRACE_KEEP_BEHIND ? reader->start : TRACE_KEEP_BEHIND;
    if (reader->start > keep) {
        std::memmove(reader->data, reader->data + reader->start - keep, keep + unread);
        reader->start = keep;
        reader->end = keep + unread;
    }
    size_t room = sizeof reader->data - reader->end;
    if (reader->chunk > 0 && room > reader->chunk) room = reader->chunk;
    if (reader->fd < 0) {
        const size_t left = reader->memorySize - reader->memoryAt;
        const size_t n = left < room ? left : room;
        if (n > 0) std::memcpy(reader->data + reader->end, reader->memory + reader->memoryAt, n);
        reader->memoryAt += n;
        reader->end += n;
        return static_cast<long>(n);
    }
    const ssize_t n = FdRead(reader->fd, reader->data + reader->end, room, reader->follow);
    if (n >= 0) {
        reader->end += static_cast<size_t>(n);
        return n;
    }
    // A follower's signal handler may want to end the run: let the caller
    // look, as at the end of the file.
    if (errno == EINTR) return REFILL_INTERRUPTED;
    reader->error = errno;
    return REFILL_ERROR;
}

// How many of the bytes read last NewRecording compares with the file:
// those Refill keeps behind, and a record cut by the file's end.
constexpr size_t TRACE_RECHECK = TRACE_KEEP_BEHIND + TRACE_HEAD_SIZE + TRACE_MAX_PACKET;

// Does the file hold other bytes at `offset` than the `count` bytes `seen`?
bool Differs(int fd, const BYTE* seen, size_t count, uint64_t offset) {
    BYTE now[TRACE_RECHECK];
    return count > 0 && count <= sizeof now &&
           pread(fd, now, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count) &&
           std::memcmp(now, seen, count) != 0;
}

// Truncated and written again past where we were: the header differs,
// or, where the recorder started again within the same second, the bytes
// read last, those before buffer position `end`, which lie before file
// offset `readTo`.  The buffer holds them (Refill keeps them), and before
// the header is taken the header's own bytes.
bool OtherBytes(const TraceReader* reader, size_t end, uint64_t readTo) {
    if (reader->headerSeen && Differs(reader->fd, reader->header, TRACE_HEAD_SIZE, 0)) return true;
    const size_t held = end < TRACE_RECHECK ? end : TRACE_RECHECK;
    return Differs(reader->fd, reader->data + end - held, held, readTo - held);
}

// Following, at the end of the file: has a new recording taken its place?
// Another file under the name is opened onto the same descriptor number.
// Cheap enough for every pause: two stats and two reads of a few bytes.
bool NewRecording(TraceReader* reader) {
    struct stat st;
    if (reader->fd < 0 || fstat(reader->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct stat named;
    if (reader->path != nullptr && stat(reader->path, &named) == 0 &&
        (named.st_ino != st.st_ino || named.st_dev != st.st_dev)) {
        const int fd = open(reader->path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool moved = dup2(fd, reader->fd) >= 0;
            close(fd);
            if (moved) return true;
        }
    }
    const uint64_t readSoFar = reader->bufferOffset + (reader->end - reader->start);
    if (static_cast<uint64_t>(st.st_size) < readSoFar) return true;
    return OtherBytes(reader, reader->end, readSoFar);
}

}  // namespace

void OpenTraceReader(TraceReader* reader, int fd, bool follow, const char* path) {
    Reset(reader);
    reader->fd = fd;
    reader->path = follow ? path : nullptr;
    // Nobody writes more into a pipe whose writer has closed it.
    struct stat st;
    reader->stream = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
    reader->memory = nullptr;
    reader->memorySize = reader->memoryAt = 0;
    reader->chunk = TRACE_READ_CHUNK;
    reader->follow = follow;
}

void OpenTraceMemory(TraceReader* reader, const BYTE* bytes, size_t size, size_t chunk) {
    Reset(reader);
    reader->fd = -1;
    reader->path = nullptr;
    reader->stream = false;
    reader->memory = bytes;
    reader->memorySize = size;
    reader->memoryAt = 0;
    reader->chunk = chunk;
    reader->follow = false;
}

namespace {

// A new recording in the file's place: read it from its start.
TraceReadResult Restart(TraceReader* reader) {
    Reset(reader);
    if (lseek(reader->fd, 0, SEEK_SET) < 0) {
        reader->error = errno;
        return TRACE_IO_ERROR;
    }
    return TRACE_RESTART;
}

}  // namespace

TraceReadResult NextTraceRecordSlow(TraceReader* reader, TraceView* view) {
    // Back from a wait: before a new byte is read, is it still the same
    // recording?  (Nothing of a new one may be read at the old offset.)
    // The recorder may start again between that look and the read after
    // it, or before the reader came to the end at all (it read the whole
    // file, and the next read goes on at the old end), so every read while
    // following looks once more, at what it followed on: the bytes before
    // it must still be the file's.
    if (reader->waited) {
        reader->waited = false;
        if (NewRecording(reader)) return Restart(reader);
    }
    bool recheck = reader->follow && reader->fd >= 0 && !reader->stream;
    for (;;) {
        const BYTE* p = reader->data + reader->start;
        const size_t avail = reader->end - reader->start;
        if (CheckHead(reader, p, avail) == TRACE_BAD) return TRACE_BAD;
        if (avail >= TRACE_HEAD_SIZE) {
            const size_t size = TRACE_HEAD_SIZE + p[6];
            if (avail >= size) {
                view->offset = reader->bufferOffset;
                view->time = TraceRecordTime(p);
                view->kind = p[5];
                view->length = p[6];
                view->payload = p + TRACE_HEAD_SIZE;
                if (!reader->headerSeen) std::memcpy(reader->header, p, TRACE_HEAD_SIZE);
                reader->start += size;
                reader->bufferOffset += size;
                reader->headerSeen = true;
                return TRACE_RECORD;
            }
        }
        const uint64_t readTo = reader->bufferOffset + avail;
        const long added = Refill(reader);
        if (added > 0 && recheck) {
            recheck = false;
            if (OtherBytes(reader, reader->end - static_cast<size_t>(added), readTo))
                return Restart(reader);
        }
        if (added > 0) continue;
        if (added == REFILL_INTERRUPTED) return TRACE_WAIT;
        if (added < 0) return TRACE_IO_ERROR;
        if (reader->follow && !reader->stream) {
            reader->waited = true;
            return TRACE_WAIT;
        }
        if (avail == 0 && reader->headerSeen) return TRACE_END;
        if (avail == 0)
            return Bad(reader, 0, "the file is empty, expected a %u-byte header record",
                       TRACE_HEAD_SIZE);
        if (!reader->headerSeen)
            return Bad(reader, 0, "the file ends %u bytes into the %u-byte header record",
                       static_cast<unsigned>(avail), TRACE_HEAD_SIZE);
        const unsigned size = avail >= TRACE_HEAD_SIZE ? TRACE_HEAD_SIZE + p[6] : 0;
        if (size == 0)
            return Bad(reader, 0, "the file ends %u bytes into a record, expected a %u-byte head",
                       static_cast<unsigned>(avail), TRACE_HEAD_SIZE);
        return Bad(reader, 0, "the file ends %u bytes into a %u-byte record, expected %u more",
                   static_cast<unsigned>(avail), size, size - static_cast<unsigned>(avail));
    }
}
