// The rows of the live view; see live_screen.h.
#include "tools/dump/views/live_screen.h"

#include <algorithm>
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

// One entry of the list below the signal lines.
enum EntryKind : uint8_t {
    ENTRY_BLANK,
    ENTRY_LOCO_HEAD,
    ENTRY_LOCO,
    ENTRY_OUTPUT_HEAD,
    ENTRY_OUTPUT
};

struct Entry {
    EntryKind kind;
    int id;  // address or output slot
    uint32_t lastSeen;
};

// ---- the list of the screen being built (up to every slot) ----
Entry Entries[LAYOUT_LOCOS + LAYOUT_OUTPUTS + 4];
int EntryCount;

void AddEntry(EntryKind kind, int id, uint32_t lastSeen) {
    Entries[EntryCount++] = Entry{kind, id, lastSeen};
}

// The slots of one kind from Entries[from] on, most recently seen first.
void SortRecent(int from) {
    std::stable_sort(Entries + from, Entries + EntryCount,
                     [](const Entry& a, const Entry& b) { return a.lastSeen > b.lastSeen; });
}

// The seen slots of one table (locomotives or outputs) under their heading.
template <class Slot>
void AddSlots(const Slot* slots, int count, EntryKind heading, EntryKind kind, LiveSort sort) {
    int first = -1;
    for (int i = 0; i < count; i++) {
        if (!slots[i].seen) continue;
        if (first < 0) {
            AddEntry(ENTRY_BLANK, 0, 0);
            AddEntry(heading, 0, 0);
            first = EntryCount;
        }
        AddEntry(kind, i, slots[i].lastSeen);
    }
    if (first >= 0 && sort == LIVE_SORT_RECENT) SortRecent(first);
}

void BuildEntries(const LayoutState& layout, const LiveControls& c) {
    EntryCount = 0;
    if (c.page != LIVE_PAGE_ACCESSORIES)
        AddSlots(layout.loco, LAYOUT_LOCOS, ENTRY_LOCO_HEAD, ENTRY_LOCO, c.sort);
    if (c.page != LIVE_PAGE_LOCOS)
        AddSlots(layout.output, LAYOUT_OUTPUTS, ENTRY_OUTPUT_HEAD, ENTRY_OUTPUT, c.sort);
}

void EntryRow(Screen* s, const Entry& e, const LayoutState& layout, uint32_t nowMs) {
    switch (e.kind) {
        case ENTRY_BLANK:
            return Row(s, false, "%s", "");
        case ENTRY_LOCO_HEAD:
            return Row(s, false, "%s",
                       " LOCO  FMT   STEP  DIR      F0   F1   F2   F3   F4   CMD/S  LAST s  "
                       "UNSEEN s");
        case ENTRY_LOCO:
            return LocoRow(s, e.id, layout.loco[e.id], nowMs);
        case ENTRY_OUTPUT_HEAD:
            return Row(s, false, "%s",
                       "ACCESSORY  DECODER/OUT  COLOUR STATE      WHEN s  UNSEEN s");
        case ENTRY_OUTPUT:
            return OutputRow(s, e.id, layout.output[e.id], nowMs);
    }
}

const char* const PAGE_NAMES[] = {"all", "locomotives", "accessories"};

}  // namespace

const char* LiveSignalVerdict(const LiveSignal& signal) {
    if (!signal.signal) {
        switch (signal.source) {
            case LIVE_SIGNAL_GONE:
                return "signal gone (the recorder runs)";
            case LIVE_RECORDER_STOPPED:
                return "recorder stopped";
            case LIVE_NOT_GROWING:
                return "file not growing";
            default:
                return "no signal";
        }
    }
    if (signal.verdict != nullptr) return signal.verdict;
    return signal.noiseLast10s == 0 ? "clean" : "disturbed";
}

void LiveKey(LiveControls* c, LiveKeyAction action, int pageRows) {
    const int page = pageRows > 1 ? pageRows - 1 : 1;
    switch (action) {
        case LIVE_KEY_UP:
            c->scroll -= 1;
            break;
        case LIVE_KEY_DOWN:
            c->scroll += 1;
            break;
        case LIVE_KEY_PAGE_UP:
            c->scroll -= page;
            break;
        case LIVE_KEY_PAGE_DOWN:
            c->scroll += page;
            break;
        case LIVE_KEY_HOME:
            c->scroll = 0;
            break;
        case LIVE_KEY_SORT:
            c->sort = c->sort == LIVE_SORT_ADDRESS ? LIVE_SORT_RECENT : LIVE_SORT_ADDRESS;
            break;
        case LIVE_KEY_PAGE:
            c->page = static_cast<LivePage>((c->page + 1) % LIVE_PAGE_COUNT);
            c->scroll = 0;
            break;
    }
    if (c->scroll < 0) c->scroll = 0;  // the upper bound is the screen's
}

int BuildLiveScreen(const LayoutState& layout, const LiveSignal& signal, uint32_t nowMs,
                    const char* title, int rows, int cols, LiveControls* controls, LiveRow* out) {
    if (rows > LIVE_MAX_ROWS) rows = LIVE_MAX_ROWS;
    if (rows <= 0 || cols <= 0) return 0;
    Screen s{out, 0, rows, cols};
    Row(&s, false, "%s", title);
    // The verdict last: it is the longest part.
    Row(&s, false, "signal  %u records/s  noise in the last 10 s: %u  %s", signal.recordsPerSecond,
        signal.noiseLast10s, LiveSignalVerdict(signal));
    // What the decoder holds and has not decided on yet: never a command.
    // Held for long, the stream repeats itself (one locomotive refreshed
    // alone): where its packets begin stays open until a different one comes.
    if (signal.decidingChars > 0)
        Row(&s, false, "deciding  %u chars from %u.%03u s: %s", signal.decidingChars,
            signal.decidingFromMs / 1000, signal.decidingFromMs % 1000,
            nowMs - signal.decidingFromMs > LIVE_DECIDING_LONG_MS && nowMs > signal.decidingFromMs
                ? "it repeats itself: another packet settles it"
                : "packets still to come settle them");
    // One packet repeated unchanged (one locomotive at one speed): its
    // rotations read as packets of other locomotives, so nothing is shown
    // until something else comes.
    if (signal.repeating)
        Row(&s, false,
            "the same packet repeats: change a speed or a function to settle the alignment");

    BuildEntries(layout, *controls);
    // The list scrolls below the lines above; when it does not fit, the
    // last row says where the window is and how to move it.
    const int top = s.count;
    int room = rows - top;
    const bool fits = EntryCount <= room;
    if (!fits) room -= 1;
    const int maxScroll = EntryCount > room ? EntryCount - room : 0;
    if (controls->scroll > maxScroll) controls->scroll = maxScroll;
    if (fits) controls->scroll = 0;
    const int first = controls->scroll;
    for (int i = first; i < EntryCount && i < first + room; i++)
        EntryRow(&s, Entries[i], layout, nowMs);
    if (!fits && room >= 0) {
        const int below = EntryCount - first - room;
        Row(&s, false, "... %d more below, %d above (arrows, PgUp/PgDn)  s: sort by %s  Tab: %s",
            below > 0 ? below : 0, first,
            controls->sort == LIVE_SORT_ADDRESS ? "last seen" : "address",
            PAGE_NAMES[(controls->page + 1) % LIVE_PAGE_COUNT]);
    }
    return s.count;
}
