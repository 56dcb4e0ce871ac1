// The ledger of a recording; see dump_ledger.h.
#include "tools/dump/views/dump_ledger.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "tools/dump/decode/layout_changes.h"
#include "tools/mm/mm_encode.h"

namespace {

// One switching of an output: the double packets of one state in a row.
struct Burst {
    uint32_t firstMs, lastMs;
    bool on;
    uint32_t decoded, damaged;
};

// What the change lines need of a locomotive's state, kept small: a day of
// a noisy line gives thousands of blind spans per locomotive.
struct LocoFields {
    uint8_t format;
    int8_t speed, f0;
    MmDecodedDirection direction;
    uint8_t functionsKnown, functionState;
};

struct Stamped {
    uint32_t timeMs;
    unsigned bits;
    BlindSpan unseen;
    LocoFields before, after;
};

// ---- what one recording collects ----
std::vector<Stamped> Changes[LAYOUT_LOCOS];
uint32_t Dropped[LAYOUT_LOCOS];  // changes and spans past LEDGER_EVENTS_MAX
std::vector<Burst> Bursts[LAYOUT_OUTPUTS];
int LastBurstSlot = -1;  // the output whose burst came last, for noise right after it
// A noise event not yet near any burst, for the burst that may follow it.
bool PendingNoise;
uint32_t PendingNoiseEndMs;

LocoFields FieldsOf(const LocoState& l) {
    return LocoFields{l.format, l.speed, l.f0, l.direction, l.functionsKnown, l.functionState};
}

LocoState StateOf(const LocoFields& f, bool seen) {
    LocoState l{};
    l.seen = seen;
    l.format = f.format;
    l.speed = f.speed;
    l.f0 = f.f0;
    l.direction = f.direction;
    l.functionsKnown = f.functionsKnown;
    l.functionState = f.functionState;
    return l;
}

// The change a kept event stands for, as FormatChange takes it.
LayoutChange ChangeOf(int address, const Stamped& e) {
    LayoutChange c{};
    c.bits = e.bits;
    c.kind = MM_KIND_LOCO;
    c.slot = address;
    c.unseen = e.unseen;
    c.oldLoco = StateOf(e.before, !(e.bits & LAYOUT_NEW));
    c.newLoco = StateOf(e.after, true);
    return c;
}

__attribute__((format(printf, 2, 3))) void Line(DumpOutput* out, const char* format, ...) {
    char text[OUT_LINE_MAX];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    PutBlock(out, text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

// The clock of the lines (`--time wall` or not), for the recording printed.
StampClock Clock;

enum SecondsForm {
    SECONDS_UNIT,    // in a sentence: "12.345 s"
    SECONDS_BARE,    // the first end of a span: "12.345" (" to 13.000 s")
    SECONDS_COLUMN,  // a line's first column: "   12.345"
};

// A stamp in one of the forms; by the wall clock always "14:03:12.345".
struct Seconds {
    char text[STAMP_TEXT + 2];
    explicit Seconds(uint32_t ms, SecondsForm form = SECONDS_UNIT) {
        if (Clock.wall || form == SECONDS_COLUMN) {
            FormatStamp(Clock, ms, STAMP_COLUMN, text);
            return;
        }
        std::snprintf(text, sizeof text, form == SECONDS_UNIT ? "%u.%03u s" : "%u.%03u", ms / 1000,
                      ms % 1000);
    }
};

void PrintLocoText(DumpOutput* out, int address, const LocoState& l, const LayoutState& layout,
                   uint32_t endMs) {
    Line(out, "loco %d  %s  first seen %s, last seen %s, %u commands\n", address,
         l.format == MM_FORMAT_MM2 ? "MM2" : "MM1", Seconds(l.firstSeen).text,
         Seconds(l.lastSeen).text, l.commands);
    if (l.commands > 1)
        Line(out, "  longest without a refresh  %u ms, from %s to %s\n",
             l.longestGap.to - l.longestGap.from, Seconds(l.longestGap.from, SECONDS_BARE).text,
             Seconds(l.longestGap.to).text);
    BlindSpan open;
    const bool stillBlind = UnseenSince(layout, l.blind, l.lastSeen, endMs, &open);
    Line(out, "  unseen in noise  %u time%s%s\n", l.blind.spans + stillBlind,
         l.blind.spans + stillBlind == 1 ? "" : "s", stillBlind ? " (the last to the end)" : "");
    char text[CHANGE_TEXT_MAX];
    for (const Stamped& c : Changes[address]) {
        const size_t n = FormatChange(ChangeOf(address, c), c.timeMs, CHANGE_TEXT, "", Clock, text);
        PutBlock(out, text, n);
    }
    if (Dropped[address] > 0)
        Line(out, "  ... %u later changes and spans not kept (the first %zu are)\n",
             Dropped[address], LEDGER_EVENTS_MAX);
    if (stillBlind)
        Line(out, "%9s  loco %d  unseen from %s to the end (noise after its last sighting)\n",
             Seconds(endMs, SECONDS_COLUMN).text, address, Seconds(open.from).text);
}

void PrintTurnoutText(DumpOutput* out, int slot, const OutputState& o) {
    char number[16] = "-";
    if (o.accessory > 0) std::snprintf(number, sizeof number, "%u", o.accessory);
    Line(out, "turnout %s %s  decoder %d output %d\n", number, slot & 1 ? "green" : "red", slot / 8,
         slot % 8);
    const std::vector<Burst>& bursts = Bursts[slot];
    for (size_t i = 0; i < bursts.size(); i++) {
        const Burst& b = bursts[i];
        char damaged[32] = "";
        if (b.damaged > 0) std::snprintf(damaged, sizeof damaged, ", %u damaged", b.damaged);
        // An 'off' decoded after an 'on' is its release; none is a question.
        const bool offSeen = !b.on || (i + 1 < bursts.size() && !bursts[i + 1].on);
        Line(out, "%s  %s: %u decoded%s%s\n", Seconds(b.firstMs, SECONDS_COLUMN).text,
             b.on ? "on" : "off", b.decoded, damaged, offSeen ? "" : "  (off not seen)");
    }
}

void PrintLocoJson(DumpOutput* out, int address, const LocoState& l, const LayoutState& layout,
                   uint32_t endMs, bool first) {
    Line(out,
         "%s{\"address\":%d,\"format\":\"%s\",\"first_seen\":%u,\"last_seen\":%u,\"commands\":%u,"
         "\"longest_gap\":{\"from\":%u,\"to\":%u},\"events\":[\n",
         first ? "" : ",", address, l.format == MM_FORMAT_MM2 ? "MM2" : "MM1", l.firstSeen,
         l.lastSeen, l.commands, l.longestGap.from, l.longestGap.to);
    char text[CHANGE_TEXT_MAX];
    bool any = false;
    for (const Stamped& c : Changes[address]) {
        size_t n = FormatChange(ChangeOf(address, c), c.timeMs, CHANGE_JSON, "", Clock, text);
        // One object per line; the blind span's object and the change's
        // may share a change.
        for (size_t i = 0; i < n; i++) {
            if (text[i] != '\n') continue;
            text[i] = ',';
        }
        if (n > 0) n--;  // the last line's comma
        if (n == 0) continue;
        if (any) PutChar(out, ',');
        PutBlock(out, text, n);
        LineDone(out);
        any = true;
    }
    BlindSpan open;
    if (UnseenSince(layout, l.blind, l.lastSeen, endMs, &open)) {
        Line(out,
             "%s{\"t\":%u,\"kind\":\"unseen\",\"of\":\"loco\",\"address\":%d,\"from\":%u,\"to\":"
             "null}\n",
             any ? "," : "", endMs, address, open.from);
    }
    Line(out, "],\"unseen\":%u,\"events_not_kept\":%u}\n", l.blind.spans, Dropped[address]);
}

void PrintTurnoutJson(DumpOutput* out, int slot, const OutputState& o, bool first) {
    char number[16] = "null";
    if (o.accessory > 0) std::snprintf(number, sizeof number, "%u", o.accessory);
    Line(out, "%s{\"accessory\":%s,\"decoder\":%d,\"output\":%d,\"color\":\"%s\",\"commands\":[\n",
         first ? "" : ",", number, slot / 8, slot % 8, slot & 1 ? "green" : "red");
    const std::vector<Burst>& bursts = Bursts[slot];
    for (size_t i = 0; i < bursts.size(); i++) {
        const Burst& b = bursts[i];
        const bool offSeen = !b.on || (i + 1 < bursts.size() && !bursts[i + 1].on);
        Line(out, "%s{\"t\":%u,\"end\":%u,\"on\":%s,\"decoded\":%u,\"damaged\":%u%s}\n",
             i ? "," : "", b.firstMs, b.lastMs, b.on ? "true" : "false", b.decoded, b.damaged,
             offSeen ? "" : ",\"off_seen\":false");
    }
    Line(out, "]}\n");
}

}  // namespace

void LedgerBegin() {
    for (auto& c : Changes) c.clear();
    for (uint32_t& d : Dropped) d = 0;
    for (auto& b : Bursts) b.clear();
    LastBurstSlot = -1;
    PendingNoise = false;
}

void LedgerChange(uint32_t timeMs, const LayoutChange& change) {
    if (change.slot < 0) return;
    if (change.kind == MM_KIND_LOCO) {
        if (change.bits == 0) return;
        if (Changes[change.slot].size() >= LEDGER_EVENTS_MAX) {
            Dropped[change.slot]++;
            return;
        }
        Changes[change.slot].push_back(Stamped{timeMs, change.bits, change.unseen,
                                               FieldsOf(change.oldLoco), FieldsOf(change.newLoco)});
        return;
    }
    std::vector<Burst>& bursts = Bursts[change.slot];
    const bool on = change.newOutput.on != 0;
    if (bursts.empty() || bursts.back().on != on ||
        timeMs - bursts.back().lastMs > LEDGER_BURST_GAP_MS)
        bursts.push_back(Burst{timeMs, timeMs, on, 0, 0});
    Burst& b = bursts.back();
    b.lastMs = timeMs;
    b.decoded++;
    // Noise just before the burst began may be its first packets.
    if (PendingNoise && b.decoded == 1 && timeMs - PendingNoiseEndMs <= LEDGER_NEAR_MS) b.damaged++;
    PendingNoise = false;
    LastBurstSlot = change.slot;
}

void LedgerNoise(uint32_t fromMs, uint32_t toMs) {
    if (LastBurstSlot >= 0) {
        Burst& b = Bursts[LastBurstSlot].back();
        if (fromMs >= b.lastMs && fromMs - b.lastMs <= LEDGER_NEAR_MS) {
            b.damaged++;
            return;
        }
    }
    PendingNoise = true;
    PendingNoiseEndMs = toMs;
}

void PrintLedger(DumpOutput* out, bool json, const LayoutState& layout, const char* start,
                 uint32_t endMs) {
    Clock = out->clock;
    if (json) {
        if (start != nullptr)
            Line(out, "{\"kind\":\"ledger\",\"start\":\"%s\",\"end\":%u,\"locomotives\":[\n", start,
                 endMs);
        else
            Line(out, "{\"kind\":\"ledger\",\"start\":null,\"end\":%u,\"locomotives\":[\n", endMs);
    }
    bool first = true;
    for (int a = 0; a < LAYOUT_LOCOS; a++) {
        if (!layout.loco[a].seen) continue;
        if (json)
            PrintLocoJson(out, a, layout.loco[a], layout, endMs, first);
        else
            PrintLocoText(out, a, layout.loco[a], layout, endMs);
        first = false;
    }
    if (json) Line(out, "],\"turnouts\":[\n");
    first = true;
    for (int slot = 0; slot < LAYOUT_OUTPUTS; slot++) {
        if (!layout.output[slot].seen) continue;
        if (json)
            PrintTurnoutJson(out, slot, layout.output[slot], first);
        else
            PrintTurnoutText(out, slot, layout.output[slot]);
        first = false;
    }
    if (json) Line(out, "]}\n");
}
