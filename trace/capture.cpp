// The capture loop and its summary; see capture.h.
#include "trace/capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock/hrtimer.h"
#include "common/messages.h"
#include "common/program.h"
#include "serial/comport.h"
#include "trace/status.h"
#include "trace/tracefile.h"

namespace {

// The state of one recording.  head is where the next read puts
// characters, tail the oldest character not yet cut; pending always equals
// (head - tail) mod 4096 and stays below 4096, one position is kept free.
struct Capture {
    BYTE* ring;
    ULONG head;
    ULONG tail;
    ULONG pending;
    CaptureCounts counts;
    TraceFile trace;
};

// The one recording of the process; its ring is allocated at the first
// recording and never freed: the end of the process releases it.
Capture recording;

bool StopRequested() {
    return StopFlag.load() == '+';
}

// Takes `count` characters from the tail into one record stamped now.
bool CutRecord(Capture& capture, ULONG count) {
    ULONG stamp = ElapsedMs();
    BYTE packet[TRACE_MAX_PACKET];
    ULONG first = INPUT_RING_SIZE - capture.tail;  // a packet may run over the ring's end
    if (first >= count) {
        std::memcpy(packet, capture.ring + capture.tail, count);
    } else {
        std::memcpy(packet, capture.ring + capture.tail, first);
        std::memcpy(packet + first, capture.ring, count - first);
    }
    capture.tail = (capture.tail + count) % INPUT_RING_SIZE;
    capture.pending -= count;
    if (!WriteTraceRecord(&capture.trace, stamp, packet, count)) return false;
    ++capture.counts.packets;
    capture.counts.bytesRecorded += count;
    return true;
}

// Cuts every complete packet.  A failed write loses its 18 characters (they
// have left the ring) and ends the cutting for this pass.
void CutPackets(Capture& capture) {
    while (capture.pending >= TRACE_MAX_PACKET) {
        if (!CutRecord(capture, TRACE_MAX_PACKET)) return;
    }
}

// At the end of the recording every character still pending becomes a
// record, 18 at a time and the rest, stamped now.  A stop ends the read
// time-out's wait as well, so the silence that would cut a burst's end
// never comes.  A failed write ends the cutting.
void CutPending(Capture& capture) {
    while (capture.pending > 0) {
        ULONG count = capture.pending < TRACE_MAX_PACKET ? capture.pending : TRACE_MAX_PACKET;
        if (!CutRecord(capture, count)) return;
    }
}

// The longest read that neither crosses the ring's end nor reaches the tail.
ULONG RequestCount(const Capture& capture) {
    if (capture.tail > capture.head) return capture.tail - capture.head - 1;
    return INPUT_RING_SIZE - capture.head - (capture.tail == 0 ? 1 : 0);
}

void ReportReadRc(APIRET rc) {
    if (rc != NO_ERROR && rc != ERROR_INTERRUPT) PrintRcMessage(PortName, "DosRead", rc);
}

// Accounts for `count` characters that a read put at the head and queries
// the error word that came with them.  False when they are to stay pending
// (a receive error, or a failed query): they are then cut with what
// follows them.
bool TakeCharacters(Capture& capture, ULONG count) {
    ++capture.counts.readCalls;
    NoteSignal(ElapsedMs());
    capture.counts.bytesRead += count;
    capture.head = (capture.head + count) % INPUT_RING_SIZE;
    capture.pending += count;
    if (capture.pending > capture.counts.maxPending) capture.counts.maxPending = capture.pending;
    ULONG length = sizeof ComErr;
    APIRET rc = DosDevIOCtl(ComHandle, IOCTL_ASYNC, ASYNC_GETCOMMERROR, nullptr, 0, nullptr,
                            &ComErr, sizeof ComErr, &length);
    if (rc != NO_ERROR) {
        PrintRcMessage(PortName, "QueryComErr", rc);
        return false;
    }
    if (ComErr != 0) {
        ++capture.counts.receiveErrors;
        PrepareForMessage();
        std::printf("%s: Read Error: ComErr=%04X\n", PortName, ComErr);
        return false;
    }
    return true;
}

// After a stop the driver's receive queue may still hold characters that
// came in before it and were never read: the stop ended the pass first.
// They are taken without waiting, since the line of a running layout never
// goes quiet: one read, and a second from the ring's start when the first
// filled the room up to its end.  Cutting the complete packets first leaves
// nearly the whole ring for them; where they end up in 18s does not change.
void TakeWhatThePortHolds(Capture& capture) {
    CutPackets(capture);
    for (int part = 0; part < 2; ++part) {
        ULONG room = RequestCount(capture);
        if (room == 0) return;
        ULONG count = 0;
        ReportReadRc(DosReadTimed(ComHandle, capture.ring + capture.head, room, &count, 0));
        if (count == 0) return;
        TakeCharacters(capture, count);  // what is held back is cut at the end all the same
        if (count < room) return;        // the queue is empty
    }
}

enum class PassEnd { Continue, Finish };

PassEnd RunPass(Capture& capture) {
    // A ring filled by a long run of held-back passes would ask for 0
    // characters for ever; cutting first always makes room.
    if (RequestCount(capture) == 0) CutPackets(capture);

    // With characters waiting to be cut the read waits the port's read
    // time-out (0.01 s, 48 character times), whose silence ends a burst.
    // With none the line may stay quiet for days: the read then waits
    // until a character, a stop request or the status line's next redraw,
    // and the loop costs nothing while the layout is off.
    ULONG count = 0;
    APIRET rc = capture.pending > 0
                    ? DosRead(ComHandle, capture.ring + capture.head, RequestCount(capture), &count)
                    : DosReadTimed(ComHandle, capture.ring + capture.head, RequestCount(capture),
                                   &count, StatusWaitLimit(ElapsedMs()));
    bool portGone = rc == ERROR_NOT_READY;
    ReportReadRc(rc);

    if (count > 0) {
        if (TakeCharacters(capture, count)) CutPackets(capture);
    } else if (rc == ERROR_INTERRUPT) {
        // A signal cut the wait short: the line was not quiet for the read
        // time-out, so a burst may still be going on.
    } else if (capture.pending >= 1 && capture.pending <= TRACE_MAX_PACKET) {
        // The line has been quiet for the read time-out: the burst is over.
        ++capture.counts.readCalls;
        if (!CutRecord(capture, capture.pending)) return PassEnd::Finish;
    }
    UpdateStatusLine(capture.counts, ElapsedMs());

    // A port that has gone away answers every read at once; it is reported
    // once and ends the recording like Esc.
    return portGone ? PassEnd::Finish : PassEnd::Continue;
}

}  // namespace

void PrintCaptureSummary(const CaptureCounts& counts, ULONG recordingMs) {
    std::printf("Recordingtime %ld.%03ld seconds\n", static_cast<long>(recordingMs / 1000),
                static_cast<long>(recordingMs % 1000));
    std::printf("%lu DosReads, %lu receive errors, %lu%% maximum buffer utilisation\n",
                static_cast<unsigned long>(counts.readCalls),
                static_cast<unsigned long>(counts.receiveErrors),
                static_cast<unsigned long>(counts.maxPending * 100 / INPUT_RING_SIZE));
    std::printf("%lu bytes read, %lu bytes recorded\n",
                static_cast<unsigned long>(counts.bytesRead),
                static_cast<unsigned long>(counts.bytesRecorded));
    if (recordingMs > 0) {
        // 64 bits: packets x 1000 overflows 32 bits beyond 4.3 million packets.
        unsigned long long perSecond =
            static_cast<unsigned long long>(counts.packets) * 1000 / recordingMs;
        std::printf("%lu packets, average %ld packets/second\n",
                    static_cast<unsigned long>(counts.packets), static_cast<long>(perSecond));
    }
}

bool RecordTrace(int portIndex) {
    RecordingSettings settings = {portIndex, nullptr, nullptr, true, false};
    return RecordTrace(settings);
}

bool RecordTrace(const RecordingSettings& settings) {
    if (!CheckTraceFileName(&recording.trace, settings.traceName)) return false;
    ComHandle = settings.portPath != nullptr ? OpenPortDevice(settings.portPath)
                                             : OpenComPort(static_cast<BYTE>(settings.portIndex));
    if (ComHandle == 0) return false;

    if (recording.ring == nullptr)
        recording.ring = static_cast<BYTE*>(std::malloc(INPUT_RING_SIZE));
    if (recording.ring == nullptr) {
        std::printf("No memory for input buffer\n");
        return false;
    }
    if (!CreateTraceFile(&recording.trace, settings.traceName, settings.replaceTrace)) return false;

    recording.counts = CaptureCounts{};
    std::printf("Using port %s\n", PortName);
    ElapsedMs();  // the zero point of every stamp and of the recording time
    recording.pending = 0;
    std::printf(StopRequested() ? "\n" : "\nData collection started\n");
    recording.head = 0;
    recording.tail = 0;

    StartStatusLine(settings.statusLine, ElapsedMs());
    if (!StopRequested()) {
        PassEnd end = PassEnd::Continue;
        while (end == PassEnd::Continue && !StopRequested()) end = RunPass(recording);
        // A port that has gone away or a failed write has nothing to add.
        if (end == PassEnd::Continue) TakeWhatThePortHolds(recording);
    }
    CutPending(recording);

    EndStatusLine();  // before the summary
    FinishTraceFile(&recording.trace);
    PrintCaptureSummary(recording.counts, ElapsedMs());
    DosClose(ComHandle);
    DosClose(recording.trace.handle);
    return true;
}
