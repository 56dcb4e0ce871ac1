// The rows of the live view; see live_screen.h.
#include "tools/dump/views/live_screen.h"

#include <cstdarg>
#include <cstdio>

#include "tools/mm/mm_encode.h"

namespace {

constexpr uint32_t HIGHLIGHT_MS = 1000;  // "what changed in the last second"

struct Screen {
    LiveRow* rows;
    int count, max, cols;
};

__attribute__((format(printf, 3, 4))) void Row(Screen* s, bool highlight, const char* format, ...) {
    if (s->count >= s->max) return;
    LiveRow& row = s->rows[s->count++];
    va_list args;
    va_start(args, format);
    const int width = s->cols < LIVE_MAX_COLS ? s->cols : LIVE_MAX_COLS;
    std::vsnprintf(row.text, static_cast<size_t>(width) + 1, format, args);
    va_end(args);
    row.highlight = highlight;
}

const char* Known(bool known, bool on) {
    return !known ? "-" : on ? "on" : "off";
}

bool Recent(uint32_t changedAt, uint32_t nowMs) {
    return nowMs >= changedAt && nowMs - changedAt < HIGHLIGHT_MS;
}

// "  6.0-8.5": the last blind span of a row (column UNSEEN), "" when it had none.
void UnseenText(const BlindRecord& b, char* text, size_t size) {
    text[0] = '\0';
    if (b.spans == 0) return;
    std::snprintf(text, size, "  %u.%u-%u.%u", b.last.from / 1000, b.last.from % 1000 / 100,
                  b.last.to / 1000, b.last.to % 1000 / 100);
}

void LocoRow(Screen* s, int address, const LocoState& l, uint32_t nowMs) {
    char speed[8] = "-";
    if (l.speed != LAYOUT_UNKNOWN) std::snprintf(speed, sizeof speed, "%d", l.speed);
    const char* f0 = l.f0 == MM_F0_HALF_STEP ? "half" : Known(l.f0 != LAYOUT_UNKNOWN, l.f0 == 1);
    const uint32_t ago = nowMs > l.lastSeen ? nowMs - l.lastSeen : 0;
    char unseen[48];
    UnseenText(l.blind, unseen, sizeof unseen);
    Row(s, Recent(l.changedAt, nowMs), "%5d  %-4s %5s  %-8s %-4s %-4s %-4s %-4s %-4s %5u %6u.%u%s",
        address, l.format == MM_FORMAT_MM2 ? "MM2" : "MM1", speed,
        l.direction == MM_DIR_NONE ? "-" : MmDirectionName(l.direction), f0,
        Known(l.functionsKnown & 1, l.functionState & 1),
        Known(l.functionsKnown & 2, l.functionState & 2),
        Known(l.functionsKnown & 4, l.functionState & 4),
        Known(l.functionsKnown & 8, l.functionState & 8), LocoCommandRate(l, nowMs), ago / 1000,
        ago % 1000 / 100, unseen);
}

void OutputRow(Screen* s, int slot, const OutputState& o, uint32_t nowMs) {
    char number[8] = "-";
    if (o.accessory > 0) std::snprintf(number, sizeof number, "%u", o.accessory);
    char unseen[48];
    UnseenText(o.blind, unseen, sizeof unseen);
    Row(s, Recent(o.changedAt, nowMs), "%9s  %7d/%d  %-6s %-4s %8u.%03u%s", number, slot / 8,
        slot % 8, slot & 1 ? "green" : "red", o.on ? "on" : "off", o.lastSeen / 1000,
        o.lastSeen % 1000, unseen);
}

}  // namespace

const char* LiveSignalVerdict(const LiveSignal& signal) {
    if (!signal.signal) return "no signal";
    if (signal.verdict != nullptr) return signal.verdict;
    return signal.noiseLast10s == 0 ? "clean" : "disturbed";
}

int BuildLiveScreen(const LayoutState& layout, const LiveSignal& signal, uint32_t nowMs,
                    const char* title, int rows, int cols, LiveRow* out) {
    if (rows > LIVE_MAX_ROWS) rows = LIVE_MAX_ROWS;
    if (rows <= 0 || cols <= 0) return 0;
    Screen s{out, 0, rows, cols};
    Row(&s, false, "%s", title);
    Row(&s, false, "signal  %u records/s  %s  noise in the last 10 s: %u", signal.recordsPerSecond,
        LiveSignalVerdict(signal), signal.noiseLast10s);

    int locos = 0, outputs = 0;
    for (const LocoState& l : layout.loco) locos += l.seen;
    for (const OutputState& o : layout.output) outputs += o.seen;
    // When not everything fits, the last row says how much is left out.
    const int needed = 2 + (locos ? 2 + locos : 0) + (outputs ? 2 + outputs : 0);
    if (needed > rows) s.max = rows - 1;
    int hidden = 0;
    if (locos > 0) {
        Row(&s, false, "%s", "");
        Row(&s, false, "%s",
            " LOCO  FMT   STEP  DIR      F0   F1   F2   F3   F4   CMD/S  LAST s  UNSEEN s");
        for (int a = 0; a < LAYOUT_LOCOS; a++) {
            if (!layout.loco[a].seen) continue;
            if (s.count < s.max)
                LocoRow(&s, a, layout.loco[a], nowMs);
            else
                hidden++;
        }
    }
    if (outputs > 0) {
        Row(&s, false, "%s", "");
        Row(&s, false, "%s", "ACCESSORY  DECODER/OUT  COLOUR STATE      WHEN s  UNSEEN s");
        for (int slot = 0; slot < LAYOUT_OUTPUTS; slot++) {
            if (!layout.output[slot].seen) continue;
            if (s.count < s.max)
                OutputRow(&s, slot, layout.output[slot], nowMs);
            else
                hidden++;
        }
    }
    if (needed > rows) {
        s.max = rows;
        Row(&s, false, "... %d more (a larger window shows them)", hidden);
    }
    return s.count;
}
