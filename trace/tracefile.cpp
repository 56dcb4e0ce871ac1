// Naming and creating the trace file and appending records to it; see
// tracefile.h.
#include "trace/tracefile.h"

#include <cstdio>
#include <cstring>

#include "common/messages.h"
#include "common/program.h"

namespace {

// Create or replace (or, under -n, create only); others may read the file
// while it is written, but no one else may write it.
constexpr ULONG TRACE_OPEN_FLAGS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG TRACE_CREATE_ONLY_FLAGS = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS;
constexpr ULONG TRACE_OPEN_MODE =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READWRITE;

// Looking only: an existing file is opened for reading, sharing everything,
// so no lock is taken and nothing is created or emptied.
constexpr ULONG LOOK_OPEN_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr ULONG LOOK_OPEN_MODE =
    OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;

// The last failure reported again, with the records it lost since.
void ReportHeldBackFailures(const TraceFile* trace) {
    const unsigned long lost = trace->failedSinceReport;
    PrepareForMessage();
    std::printf("%s: %s: rc=%d (%lu record%s lost since the last message)\n", trace->name,
                trace->failStep, static_cast<int>(trace->failRc), lost, lost == 1 ? "" : "s");
}

// The message of a failed packet write (or of the cut after one that was
// cut short), kept from flooding the console:
// a failure other than the last one reported is printed at once; the same
// one again only once a second has passed, with the records lost since.
void ReportWriteFailure(TraceFile* trace, ULONG timeMs, const char* step, APIRET rc) {
    if (trace->failing && rc == trace->failRc && std::strcmp(step, trace->failStep) == 0) {
        ++trace->failedSinceReport;
        // Stamps wrap modulo 2^32: the difference is right across the wrap.
        if (timeMs - trace->failReportedMs < TRACE_REPEAT_MESSAGE_MS) return;
        ReportHeldBackFailures(trace);
    } else {
        PrintRcMessage(trace->name, step, rc);
    }
    trace->failing = true;
    trace->failStep = step;
    trace->failRc = rc;
    trace->failReportedMs = timeMs;
    trace->failedSinceReport = 0;
}

// Cuts the file back to its whole records and puts the next write right
// behind them (the position would otherwise stay behind the torn bytes
// and leave a hole of zeros); NO_ERROR, or the rc of the request that
// failed, the file still torn.
APIRET CutOffTornRecord(TraceFile* trace, const char** step) {
    *step = "DosSetFileSizeL";
    APIRET rc = DosSetFileSizeL(trace->handle, trace->length);
    if (rc != NO_ERROR) return rc;
    *step = "DosSetFilePtrL";
    LONGLONG position = 0;
    rc = DosSetFilePtrL(trace->handle, trace->length, FILE_BEGIN, &position);
    if (rc != NO_ERROR) return rc;
    trace->torn = false;
    return NO_ERROR;
}

// A name too long for any path is refused whole: a shortened one would be
// another file.
bool NameTraceFile(TraceFile* trace, const char* requested) {
    if (TraceFileName(requested, trace->name, sizeof trace->name)) return true;
    PrintRcMessage(requested, "DosOpen", ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// The look at a name: DosOpen's rc, the object closed again at once.
APIRET LookAt(const char* name) {
    HFILE handle = 0;
    ULONG action;
    APIRET rc =
        DosOpen(name, &handle, &action, 0, FILE_NORMAL, LOOK_OPEN_FLAGS, LOOK_OPEN_MODE, nullptr);
    if (rc == NO_ERROR) DosClose(handle);
    return rc;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
long long DaysSince1970(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

}  // namespace

void FinishTraceFile(TraceFile* trace) {
    // Its failure has been reported when the cut first failed.
    const char* step;
    if (trace->torn) CutOffTornRecord(trace, &step);
    if (trace->failing && trace->failedSinceReport > 0) {
        ReportHeldBackFailures(trace);
        trace->failedSinceReport = 0;
    }
}

ULONG TraceHeaderTime(const DATETIME& local) {
    // A signed 32-bit count of seconds reaches into January 2038; the field
    // keeps whole years only, and marks every other year as not expressible.
    if (local.year < 1970 || local.year > 2037) return TRACE_TIME_INVALID;
    long long seconds = DaysSince1970(local.year, local.month, local.day) * 86400LL +
                        local.hours * 3600LL + local.minutes * 60LL + local.seconds;
    return static_cast<ULONG>(seconds);
}

bool TraceFileName(const char* requested, char* name, ULONG size) {
    int length = requested != nullptr ? std::snprintf(name, size, "%s", requested)
                                      : std::snprintf(name, size, "%s.TRC", ProgramName);
    return length >= 0 && static_cast<ULONG>(length) < size;
}

bool TraceFileExists(const char* requested) {
    char name[TRACE_NAME_SIZE];
    if (!TraceFileName(requested, name, sizeof name)) return false;
    APIRET rc = LookAt(name);
    return rc == NO_ERROR || rc == ERROR_OPEN_FAILED;  // a file, or a name that is no file
}

bool CheckTraceFileName(TraceFile* trace, const char* requested) {
    if (!NameTraceFile(trace, requested)) return false;
    APIRET rc = LookAt(trace->name);
    // The name exists but is no file: writing through it would overwrite a
    // link's target, or block for good on a FIFO nobody reads.
    if (rc == ERROR_OPEN_FAILED) {
        std::printf(
            "%s: not a regular file (a symbolic link, a FIFO or a device): "
            "no trace recorded\n",
            trace->name);
        return false;
    }
    return true;
}

bool CreateTraceFile(TraceFile* trace, const char* requested, bool replace) {
    std::memset(&trace->record, 0, sizeof trace->record);
    trace->length = 0;
    trace->torn = false;
    trace->failing = false;
    trace->record.tag = TRACE_TAG;
    trace->record.kind = TRACE_KIND_HEADER;
    if (!NameTraceFile(trace, requested)) return false;

    ULONG action;
    APIRET rc =
        DosOpen(trace->name, &trace->handle, &action, 0, FILE_NORMAL,
                replace ? TRACE_OPEN_FLAGS : TRACE_CREATE_ONLY_FLAGS, TRACE_OPEN_MODE, nullptr);
    if (rc != NO_ERROR) {
        PrintRcMessage(trace->name, "DosOpen", rc);
        return false;
    }

    DATETIME now = {};
    trace->record.time =
        DosGetDateTime(&now) == NO_ERROR ? TraceHeaderTime(now) : TRACE_TIME_INVALID;

    // A header cut short leaves no trace file a reader can use, so a short
    // write fails here as it does for a packet record.
    ULONG written;
    rc = DosWrite(trace->handle, &trace->record, TRACE_HEAD_SIZE, &written);
    if (rc != NO_ERROR || written < TRACE_HEAD_SIZE) {
        PrintRcMessage(trace->name, "DosWrite", rc);
        return false;
    }
    trace->record.kind = TRACE_KIND_PACKET;
    trace->length = TRACE_HEAD_SIZE;
    return true;
}

bool WriteTraceRecord(TraceFile* trace, ULONG timeMs, const BYTE* chars, ULONG count) {
    // A cut that failed is tried again first; until it succeeds, a record
    // written behind the torn bytes could never be read.
    if (trace->torn) {
        const char* step;
        APIRET rc = CutOffTornRecord(trace, &step);
        if (rc != NO_ERROR) {
            ReportWriteFailure(trace, timeMs, step, rc);
            return false;
        }
    }

    trace->record.time = timeMs;
    trace->record.length = static_cast<BYTE>(count);
    std::memcpy(trace->record.payload, chars, count);

    ULONG size = TRACE_HEAD_SIZE + count;
    ULONG written;
    APIRET rc = DosWrite(trace->handle, &trace->record, size, &written);
    if (rc != NO_ERROR || written < size) {
        ReportWriteFailure(trace, timeMs, "DosWrite", rc);
        // Whatever part of the record reached the file is cut off at once,
        // for a reader that follows the file as it grows too.
        if (written > 0) {
            trace->torn = true;
            const char* step;
            APIRET cut = CutOffTornRecord(trace, &step);
            if (cut != NO_ERROR) ReportWriteFailure(trace, timeMs, step, cut);
        }
        return false;
    }
    trace->length += size;
    return true;
}
