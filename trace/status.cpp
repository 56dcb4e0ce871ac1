// The status line; see status.h.
#include "trace/status.h"

#include <cstdio>

#include "common/messages.h"

namespace {

// The line of the one recording in progress.
struct StatusState {
    bool on;
    ULONG startMs;        // the recording's zero point
    ULONG lastDrawMs;     // when the line was last drawn (or the start)
    ULONG lastSignalMs;   // when characters last arrived (or the start)
    ULONG packetsAtDraw;  // the packet count at the last drawing
    int drawnLength;      // characters on the terminal now; 0 when wiped
};

StatusState status;

// Less than a second without a character is a gap between packets, not a
// missing signal.
constexpr ULONG SILENCE_SHOWN_MS = 1000;

// What a drawing or a wipe sends: a carriage return, a text, blanks over
// the end of a longer line before it, and the text once more.
constexpr int DRAWING_SIZE = 3 * static_cast<int>(STATUS_TEXT_SIZE);

// Sends `size` bytes of `drawing` without waiting: a terminal that has
// stopped reading must not hold up the capture, so what finds no room is
// dropped.  Whether all of it went out.
bool Send(const char* drawing, int size) {
    return WriteStandardErrorNoWait(drawing, static_cast<ULONG>(size)) == static_cast<ULONG>(size);
}

void Draw(const char* text, int length) {
    // The blanks cover the end of a longer line drawn before; the cursor
    // stays at the end of the text, where a wipe finds it.
    int cover = status.drawnLength > length ? status.drawnLength - length : 0;
    char drawing[DRAWING_SIZE];
    int size = std::snprintf(drawing, sizeof drawing, cover > 0 ? "\r%s%*s\r%s" : "\r%s%*s", text,
                             cover, "", text);
    // Part of a drawing that did not all go out may be there: the next
    // drawing or wipe covers the longer of the two lines.
    if (Send(drawing, size) || length > status.drawnLength) status.drawnLength = length;
}

}  // namespace

void FormatStatusLine(char* text, ULONG size, ULONG elapsedMs, const CaptureCounts& counts,
                      ULONG intervalPackets, ULONG intervalMs, ULONG silentMs) {
    ULONG seconds = elapsedMs / 1000;
    char rate[40];
    if (silentMs >= SILENCE_SHOWN_MS) {
        std::snprintf(rate, sizeof rate, "no signal for %lu s",
                      static_cast<unsigned long>(silentMs / 1000));
    } else {
        unsigned long long perSecond =
            intervalMs > 0 ? static_cast<unsigned long long>(intervalPackets) * 1000 / intervalMs
                           : 0;
        std::snprintf(rate, sizeof rate, "%llu packets/s", perSecond);
    }
    std::snprintf(
        text, size, "%lu:%02lu:%02lu  %lu packets  %lu bytes  %lu receive errors  %s",
        static_cast<unsigned long>(seconds / 3600), static_cast<unsigned long>(seconds / 60 % 60),
        static_cast<unsigned long>(seconds % 60), static_cast<unsigned long>(counts.packets),
        static_cast<unsigned long>(counts.bytesRead),
        static_cast<unsigned long>(counts.receiveErrors), rate);
}

void StartStatusLine(bool wanted, ULONG nowMs) {
    status = StatusState{};
    status.on = wanted && StandardErrorIsTerminal();
    status.startMs = nowMs;
    status.lastDrawMs = nowMs;
    status.lastSignalMs = nowMs;
    // A message of the recording must not land on the line.
    SetBeforeMessage(status.on ? WipeStatusLine : nullptr);
}

bool StatusLineOn() {
    return status.on;
}

ULONG StatusWaitLimit(ULONG nowMs) {
    if (!status.on) return INDEFINITE_WAIT;
    ULONG since = nowMs - status.lastDrawMs;
    return since >= STATUS_INTERVAL_MS ? 0 : STATUS_INTERVAL_MS - since;
}

void NoteSignal(ULONG nowMs) {
    status.lastSignalMs = nowMs;
}

void UpdateStatusLine(const CaptureCounts& counts, ULONG nowMs) {
    if (!status.on) return;
    ULONG interval = nowMs - status.lastDrawMs;
    if (interval < STATUS_INTERVAL_MS) return;
    char text[STATUS_TEXT_SIZE];
    FormatStatusLine(text, sizeof text, nowMs - status.startMs, counts,
                     counts.packets - status.packetsAtDraw, interval, nowMs - status.lastSignalMs);
    int length = 0;
    while (text[length] != 0) ++length;
    Draw(text, length);
    status.lastDrawMs = nowMs;
    status.packetsAtDraw = counts.packets;
}

void WipeStatusLine() {
    if (status.drawnLength == 0) return;
    char drawing[DRAWING_SIZE];
    int size = std::snprintf(drawing, sizeof drawing, "\r%*s\r", status.drawnLength, "");
    // A wipe that found no room leaves the line where it is, for the next.
    if (Send(drawing, size)) status.drawnLength = 0;
}

void EndStatusLine() {
    WipeStatusLine();
    status.on = false;
    SetBeforeMessage(nullptr);
}
