// The change lines of --changes; see layout_changes.h.
#include "tools/dump/decode/layout_changes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/mm/mm_encode.h"

const char CHANGES_CSV_HEADER[] = "t,kind,address,accessory,output,color,field,old,new,start\n";

namespace {

// A locomotive's fields in the order they are printed; the bit of each in
// LayoutChangeBits.
enum LocoField { FIELD_FORMAT, FIELD_SPEED, FIELD_DIRECTION, FIELD_F0, FIELD_F1, FIELD_COUNT = 8 };

const char* const FIELD_NAMES[FIELD_COUNT] = {"format", "step", "direction", "F0",
                                              "F1",     "F2",   "F3",        "F4"};
const char* const JSON_NAMES[FIELD_COUNT] = {"format", "speed", "direction", "f0",
                                             "f1",     "f2",    "f3",        "f4"};

unsigned FieldBit(int field) {
    switch (field) {
        case FIELD_FORMAT:
            return LAYOUT_FORMAT;
        case FIELD_SPEED:
            return LAYOUT_SPEED;
        case FIELD_DIRECTION:
            return LAYOUT_DIRECTION | LAYOUT_TURNED;
        case FIELD_F0:
            return LAYOUT_F0;
        default:
            return LAYOUT_F1 << (field - FIELD_F1);
    }
}

bool FieldKnown(const LocoState& s, int field) {
    switch (field) {
        case FIELD_FORMAT:
            return s.seen;
        case FIELD_SPEED:
            return s.seen && s.speed != LAYOUT_UNKNOWN;
        case FIELD_DIRECTION:
            return s.seen && s.direction != MM_DIR_NONE;
        case FIELD_F0:
            return s.seen && s.f0 != LAYOUT_UNKNOWN;
        default:
            return s.seen && (s.functionsKnown >> (field - FIELD_F1) & 1);
    }
}

// The field's value as text ("MM2", "7", "forward", "on", "half-step"), or
// in JSON ("\"MM2\"", "7", "\"forward\"", "true", "\"half-step\"", "null").
void FieldValue(const LocoState& s, int field, bool json, char* text, size_t size) {
    if (!FieldKnown(s, field)) {
        std::snprintf(text, size, "%s", json ? "null" : "-");
        return;
    }
    const char* quote = json ? "\"" : "";
    switch (field) {
        case FIELD_FORMAT:
            std::snprintf(text, size, "%s%s%s", quote, s.format == MM_FORMAT_MM2 ? "MM2" : "MM1",
                          quote);
            return;
        case FIELD_SPEED:
            std::snprintf(text, size, "%d", s.speed);
            return;
        case FIELD_DIRECTION:
            std::snprintf(text, size, "%s%s%s", quote, MmDirectionName(s.direction), quote);
            return;
        case FIELD_F0:
            if (s.f0 == MM_F0_HALF_STEP)
                std::snprintf(text, size, "%shalf-step%s", quote, quote);
            else
                std::snprintf(text, size, "%s",
                              s.f0 ? (json ? "true" : "on") : (json ? "false" : "off"));
            return;
        default: {
            const bool on = s.functionState >> (field - FIELD_F1) & 1;
            std::snprintf(text, size, "%s", on ? (json ? "true" : "on") : (json ? "false" : "off"));
        }
    }
}

// Appends to a bounded buffer; the bound is never reached (CHANGE_TEXT_MAX
// holds the longest change), but snprintf keeps it so even if it were.
struct Text {
    char* data;
    size_t used;
    const StampClock* clock;
};

__attribute__((format(printf, 2, 3))) void Add(Text* t, const char* format, ...) {
    if (t->used >= CHANGE_TEXT_MAX - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(t->data + t->used, CHANGE_TEXT_MAX - t->used, format, args);
    va_end(args);
    if (n > 0) t->used += static_cast<size_t>(n);
    if (t->used > CHANGE_TEXT_MAX - 1) t->used = CHANGE_TEXT_MAX - 1;
}

// The line's stamp: "   12.345", or the time of day with `--time wall`.
void AddSeconds(Text* t, uint32_t ms) {
    char text[STAMP_TEXT];
    FormatStamp(*t->clock, ms, STAMP_COLUMN, text);
    Add(t, "%s", text);
}

// JSON's "t":12345 (and "time" with `--time wall`), CSV's t column.
void AddJsonStamp(Text* t, uint32_t ms) {
    Add(t, "\"t\":%u", ms);
    if (!t->clock->wall) return;
    char text[STAMP_TEXT];
    FormatStamp(*t->clock, ms, STAMP_ISO, text);
    Add(t, ",\"time\":\"%s\"", text);
}

// A stamp in `wall` form by the wall clock, else as ms ("12345", `ms`) or
// seconds ("12.345").
void AddStampAs(Text* t, uint32_t ms, StampForm wall, bool inMs) {
    char text[STAMP_TEXT];
    if (t->clock->wall)
        FormatStamp(*t->clock, ms, wall, text);
    else if (inMs)
        std::snprintf(text, sizeof text, "%u", ms);
    else
        std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    Add(t, "%s", text);
}

void AddCsvStamp(Text* t, uint32_t ms) {
    AddStampAs(t, ms, STAMP_ISO, true);
}

// A span's end in a text line: "6.000" or "14:03:06.000".
void AddSpanEnd(Text* t, uint32_t ms) {
    AddStampAs(t, ms, STAMP_COLUMN, false);
}

// "accessory 7  decoder 2 output 5  green" (or "accessory -" for decoder 0).
void AddOutputName(Text* t, const OutputState& o, int slot) {
    if (o.accessory > 0)
        Add(t, "accessory %u", o.accessory);
    else
        Add(t, "accessory -");
    Add(t, "  decoder %d output %d  %s", slot / 8, slot % 8, slot & 1 ? "green" : "red");
}

void LocoText(const LayoutChange& c, Text* t) {
    Add(t, "  loco %d", c.slot);
    const bool first = c.bits & LAYOUT_NEW;
    if (first) Add(t, "  new");
    char before[32], after[32];
    for (int f = 0; f < FIELD_COUNT; f++) {
        if (!FieldKnown(c.newLoco, f) && !(c.bits & FieldBit(f))) continue;
        if (!first && !(c.bits & FieldBit(f))) continue;
        if (f == FIELD_DIRECTION && (c.bits & LAYOUT_TURNED)) {
            Add(t, "  direction change");
            continue;
        }
        FieldValue(c.newLoco, f, false, after, sizeof after);
        // The whole state as the listing shows it ("MM2  step 4  reverse  F0 on"),
        // and so a field heard of for the first time: "F1 off".
        if (first || !FieldKnown(c.oldLoco, f)) {
            if (f == FIELD_FORMAT || f == FIELD_DIRECTION)
                Add(t, "  %s", after);
            else
                Add(t, "  %s %s", FIELD_NAMES[f], after);
            continue;
        }
        FieldValue(c.oldLoco, f, false, before, sizeof before);
        Add(t, "  %s %s -> %s", FIELD_NAMES[f], before, after);
    }
    Add(t, "\n");
}

void OutputText(const LayoutChange& c, Text* t) {
    Add(t, "  ");
    AddOutputName(t, c.newOutput, c.slot);
    if (c.bits & LAYOUT_NEW)
        Add(t, "  new  %s\n", c.newOutput.on ? "on" : "off");
    else
        Add(t, "  %s -> %s\n", c.oldOutput.on ? "on" : "off", c.newOutput.on ? "on" : "off");
}

void LocoJson(const LayoutChange& c, Text* t) {
    Add(t, ",\"address\":%d,\"first\":%s,\"state\":{", c.slot,
        c.bits & LAYOUT_NEW ? "true" : "false");
    char value[32];
    for (int f = 0; f < FIELD_COUNT; f++) {
        FieldValue(c.newLoco, f, true, value, sizeof value);
        Add(t, "%s\"%s\":%s", f ? "," : "", JSON_NAMES[f], value);
    }
    Add(t, "},\"changes\":{");
    bool any = false;
    for (int f = 0; f < FIELD_COUNT; f++) {
        if (!(c.bits & FieldBit(f))) continue;
        FieldValue(c.oldLoco, f, true, value, sizeof value);
        Add(t, "%s\"%s\":[%s,", any ? "," : "", JSON_NAMES[f], value);
        if (f == FIELD_DIRECTION && (c.bits & LAYOUT_TURNED))
            Add(t, "\"change\"]");
        else {
            FieldValue(c.newLoco, f, true, value, sizeof value);
            Add(t, "%s]", value);
        }
        any = true;
    }
    Add(t, "}}\n");
}

void OutputJson(const LayoutChange& c, Text* t) {
    const OutputState& o = c.newOutput;
    if (o.accessory > 0)
        Add(t, ",\"accessory\":%u", o.accessory);
    else
        Add(t, ",\"accessory\":null");
    Add(t, ",\"decoder\":%d,\"output\":%d,\"color\":\"%s\",\"first\":%s,\"state\":{\"on\":%s}",
        c.slot / 8, c.slot % 8, c.slot & 1 ? "green" : "red",
        c.bits & LAYOUT_NEW ? "true" : "false", o.on ? "true" : "false");
    if (c.bits & LAYOUT_ON)
        Add(t, ",\"changes\":{\"on\":[%s,%s]}}\n", c.oldOutput.on ? "true" : "false",
            o.on ? "true" : "false");
    else
        Add(t, ",\"changes\":{}}\n");
}

void CsvRow(Text* t, uint32_t timeMs, const LayoutChange& c, const char* field, const char* before,
            const char* after, const char* start) {
    AddCsvStamp(t, timeMs);
    Add(t, ",%s,", c.kind == MM_KIND_LOCO ? "loco" : "accessory");
    if (c.kind == MM_KIND_LOCO) {
        Add(t, "%d,,,,", c.slot);
    } else {
        Add(t, "%d,", c.slot / 8);
        if (c.newOutput.accessory > 0) Add(t, "%u", c.newOutput.accessory);
        Add(t, ",%d,%s,", c.slot % 8, c.slot & 1 ? "green" : "red");
    }
    Add(t, "%s,%s,%s,%s\n", field, before, after, start);
}

void LocoCsv(const LayoutChange& c, uint32_t timeMs, const char* start, Text* t) {
    const bool first = c.bits & LAYOUT_NEW;
    char before[32], after[32];
    for (int f = 0; f < FIELD_COUNT; f++) {
        const bool changed = c.bits & FieldBit(f);
        if (first ? !FieldKnown(c.newLoco, f) && !changed : !changed) continue;
        FieldValue(c.newLoco, f, false, after, sizeof after);
        if (f == FIELD_DIRECTION && (c.bits & LAYOUT_TURNED))
            std::snprintf(after, sizeof after, "change");
        if (first || !FieldKnown(c.oldLoco, f))
            before[0] = '\0';
        else
            FieldValue(c.oldLoco, f, false, before, sizeof before);
        CsvRow(t, timeMs, c, JSON_NAMES[f], before, after, start);
    }
}

// "loco 34" or "accessory 5 red", for a blind span's line.
void AddSlotName(Text* t, const LayoutChange& c) {
    if (c.kind == MM_KIND_LOCO)
        Add(t, "loco %d", c.slot);
    else
        AddOutputName(t, c.newOutput, c.slot);
}

// The blind span that a sighting ends, a line of its own before the change.
void UnseenLine(const LayoutChange& c, uint32_t timeMs, ChangeFormat format, const char* start,
                Text* t) {
    const BlindSpan& u = c.unseen;
    switch (format) {
        case CHANGE_TEXT:
            AddSeconds(t, timeMs);
            Add(t, "  ");
            AddSlotName(t, c);
            Add(t, "  unseen from ");
            AddSpanEnd(t, u.from);
            Add(t, " to ");
            AddSpanEnd(t, u.to);
            Add(t, "%s (noise)\n", t->clock->wall ? "" : " s");
            return;
        case CHANGE_JSON:
            Add(t, "{");
            AddJsonStamp(t, timeMs);
            Add(t, ",\"kind\":\"unseen\",\"of\":\"%s\"",
                c.kind == MM_KIND_LOCO ? "loco" : "accessory");
            if (c.kind == MM_KIND_LOCO)
                Add(t, ",\"address\":%d", c.slot);
            else if (c.newOutput.accessory > 0)
                Add(t, ",\"accessory\":%u,\"decoder\":%d,\"output\":%d", c.newOutput.accessory,
                    c.slot / 8, c.slot % 8);
            else
                Add(t, ",\"accessory\":null,\"decoder\":%d,\"output\":%d", c.slot / 8, c.slot % 8);
            Add(t, ",\"from\":%u,\"to\":%u}\n", u.from, u.to);
            return;
        case CHANGE_CSV: {
            char from[16], to[16];
            std::snprintf(from, sizeof from, "%u", u.from);
            std::snprintf(to, sizeof to, "%u", u.to);
            CsvRow(t, timeMs, c, "unseen", from, to, start);
            return;
        }
    }
}

}  // namespace

size_t FormatChange(const LayoutChange& change, uint32_t timeMs, ChangeFormat format,
                    const char* start, const StampClock& clock, char* out) {
    Text t{out, 0, &clock};
    out[0] = '\0';
    if (change.bits == 0 || change.slot < 0) return 0;
    if (change.bits & LAYOUT_UNSEEN) UnseenLine(change, timeMs, format, start, &t);
    if ((change.bits & ~LAYOUT_UNSEEN) == 0) return t.used;
    const bool loco = change.kind == MM_KIND_LOCO;
    switch (format) {
        case CHANGE_TEXT:
            AddSeconds(&t, timeMs);
            if (loco)
                LocoText(change, &t);
            else
                OutputText(change, &t);
            break;
        case CHANGE_JSON:
            Add(&t, "{");
            AddJsonStamp(&t, timeMs);
            Add(&t, ",\"kind\":\"%s\"", loco ? "loco" : "accessory");
            if (loco)
                LocoJson(change, &t);
            else
                OutputJson(change, &t);
            break;
        case CHANGE_CSV:
            if (loco)
                LocoCsv(change, timeMs, start, &t);
            else
                CsvRow(&t, timeMs, change, "on",
                       change.bits & LAYOUT_NEW ? ""
                       : change.oldOutput.on    ? "on"
                                                : "off",
                       change.newOutput.on ? "on" : "off", start);
            break;
    }
    return t.used;
}
