// Pairing, line formats and statistics of pelitrax-dump; see dump_report.h.
//
// Lines are built with a handful of append helpers instead of printf: at full
// line rate a day of trace is 20 million records, and the formatting is what
// costs once reading and decoding are table look-ups.
#include "tools/dump/dump_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tools/dump/dump_plot.h"
#include "tools/dump/dump_vcd.h"
#include "tools/dump/layout_changes.h"
#include "tools/mm/mm_encode.h"

namespace {

constexpr size_t OUT_BUFFER = 1 << 16;
constexpr size_t OUT_LINE_MAX = 512;  // longest line: a JSON object with its raw hex

// ---- process-wide state: the output buffer, the held records, the counts ----

struct Output {
    int fd;
    bool failed;
    int error;
    size_t used;
    char data[OUT_BUFFER];
};

// One record as it waits to be paired.
struct Held {
    ULONG time;
    BYTE length;
    BYTE chars[TRACE_MAX_PACKET];
    MmDecoded decoded;
};

struct LocoStats {
    uint32_t commands;
    uint8_t format;
    int8_t f0;
    int8_t speed;
    bool speedKnown;               // a direction change alone says nothing of the speed
    MmDecodedDirection direction;  // forward, reverse or none known
    uint8_t functionsKnown;
    uint8_t functionState;
};

struct DecoderStats {
    uint32_t commands;
    MmDecoded last;
};

struct Stats {
    uint64_t records;
    uint64_t commands;
    uint64_t kinds[MM_KIND_COUNT];
    uint64_t mismatches;
    uint64_t unclear;
    ULONG firstTime, lastTime;
    ULONG longestGap, gapEnd;
    bool headerValid;
    ULONG start;
    LocoStats loco[MM_ADDRESS_COUNT];
    DecoderStats accessory[MM_ADDRESS_COUNT];
    DecoderStats function[MM_ADDRESS_COUNT];
};

Output Out;
LayoutState Layout;  // --changes, --stats per turnout, --plot, the live view
VcdWriter Vcd;
bool VcdStarted;
bool CsvHeaderDone;
char StartText[DUMP_TIME_TEXT];  // the recording's start for the CSV column
Held Pending[3];                 // up to two held, and the slot the next record is read into
int PendingCount;
Stats Totals;
const DumpOptions* Options;

// ---- output buffer ----

void OutFlush() {
    size_t done = 0;
    while (done < Out.used && Out.fd >= 0 && !Out.failed) {
        const ssize_t n = write(Out.fd, Out.data + done, Out.used - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            Out.failed = true;
            Out.error = errno;
        }
    }
    Out.used = 0;
}

inline void Put(const char* text, size_t length) {
    std::memcpy(Out.data + Out.used, text, length);
    Out.used += length;
}

inline void Put(const char* text) {
    Put(text, std::strlen(text));
}

inline void PutChar(char c) {
    Out.data[Out.used++] = c;
}

// Decimal, right-aligned in `width` characters.
void PutUnsigned(uint64_t value, int width = 0) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; i++) PutChar(' ');
    while (n > 0) PutChar(digits[--n]);
}

// Text column: pads with spaces to `width`.
void PutPadded(const char* text, int width) {
    const size_t length = std::strlen(text);
    Put(text, length);
    for (int i = static_cast<int>(length); i < width; i++) PutChar(' ');
}

void PutHex(const BYTE* chars, size_t count, bool spaced) {
    static const char DIGITS[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; i++) {
        if (spaced && i > 0) PutChar(' ');
        PutChar(DIGITS[chars[i] >> 4]);
        PutChar(DIGITS[chars[i] & 15]);
    }
}

// "   12.345": seconds and milliseconds of a record's stamp.
void PutSeconds(ULONG ms, int width) {
    PutUnsigned(ms / 1000, width);
    PutChar('.');
    const unsigned frac = ms % 1000;
    PutChar(static_cast<char>('0' + frac / 100));
    PutChar(static_cast<char>('0' + frac / 10 % 10));
    PutChar(static_cast<char>('0' + frac % 10));
}

void LineDone() {
    PutChar('\n');
    if (Out.used > OUT_BUFFER - OUT_LINE_MAX) OutFlush();
}

// ---- one command per line ----

const char* OnOff(unsigned on) {
    return on ? "on" : "off";
}
const char* TrueFalse(unsigned on) {
    return on ? "true" : "false";
}
const char* FormatName(uint8_t format) {
    return format == MM_FORMAT_MM2 ? "MM2" : "MM1";
}

void TextBody(const MmDecoded& d, BYTE length) {
    switch (d.kind) {
        case MM_KIND_LOCO:
            Put("loco ");
            PutUnsigned(d.address);
            PutChar(' ');
            Put(FormatName(d.format));
            Put(d.f0 == MM_F0_HALF_STEP ? "  half-step" : d.f0 ? "  F0 on" : "  F0 off");
            if (d.direction == MM_DIR_CHANGE) Put("  change direction");
            if (d.direction == MM_DIR_FORWARD || d.direction == MM_DIR_REVERSE) {
                Put("  ");
                Put(MmDirectionName(d.direction));
            }
            for (int f = 0; f < 4; f++) {
                if (!(d.functionMask >> f & 1)) continue;
                Put("  F");
                PutChar(static_cast<char>('1' + f));
                PutChar(' ');
                Put(OnOff(d.functionState >> f & 1));
            }
            if (d.speed == 0) Put("  stop");
            if (d.speed > 0) {
                Put("  step ");
                PutUnsigned(static_cast<unsigned>(d.speed));
            }
            break;
        case MM_KIND_ACCESSORY:
            Put("accessory ");
            if (d.accessory > 0)
                PutUnsigned(d.accessory);
            else
                Put("-");
            Put("  decoder ");
            PutUnsigned(d.address);
            Put(" output ");
            PutUnsigned(d.output);
            Put(d.output & 1 ? "  green  " : "  red  ");
            Put(OnOff(d.on));
            break;
        case MM_KIND_FUNCTION:
            Put("function ");
            PutUnsigned(d.address);
            for (int f = 0; f < 4; f++) {
                Put("  F");
                PutChar(static_cast<char>('1' + f));
                PutChar(' ');
                Put(OnOff(d.functionState >> f & 1));
            }
            break;
        case MM_KIND_IDLE:
            Put("idle");
            break;
        case MM_KIND_INVALID:
            Put("invalid  ");
            Put(MmReasonText(d.reason));
            if (d.unclear > 0) {
                Put(" (");
                PutUnsigned(d.unclear);
                Put(")");
            }
            break;
        default:
            Put("partial  ");
            PutUnsigned(length);
            Put(length == 1 ? " char" : " chars");
            break;
    }
}

void TextLine(const Held& h, unsigned copies, bool mismatch) {
    PutSeconds(h.time, 5);
    Put("  ");
    TextBody(h.decoded, h.length);
    if (copies == 2) Put("  x2");
    if (mismatch) Put("  mismatch");
    if (Options->raw) {
        Put("  ");
        PutHex(h.chars, h.length, true);
    }
    LineDone();
}

void JsonFunctions(const MmDecoded& d) {
    Put(",\"functions\":{");
    bool first = true;
    for (int f = 0; f < 4; f++) {
        if (!(d.functionMask >> f & 1)) continue;
        if (!first) PutChar(',');
        first = false;
        Put("\"f");
        PutChar(static_cast<char>('1' + f));
        Put("\":");
        Put(TrueFalse(d.functionState >> f & 1));
    }
    PutChar('}');
}

void JsonLine(const Held& h, unsigned copies, bool mismatch) {
    const MmDecoded& d = h.decoded;
    Put("{\"t\":");
    PutUnsigned(h.time);
    Put(",\"kind\":\"");
    Put(MmKindName(d.kind));
    PutChar('"');
    switch (d.kind) {
        case MM_KIND_LOCO:
            Put(",\"format\":\"");
            Put(FormatName(d.format));
            Put("\",\"address\":");
            PutUnsigned(d.address);
            Put(",\"f0\":");
            Put(d.f0 == MM_F0_HALF_STEP ? "null,\"halfstep\":true" : TrueFalse(d.f0));
            Put(",\"speed\":");
            if (d.speed == MM_SPEED_NONE)
                Put("null");
            else
                PutUnsigned(static_cast<unsigned>(d.speed));
            Put(",\"direction\":");
            if (d.direction == MM_DIR_NONE) {
                Put("null");
            } else {
                PutChar('"');
                Put(MmDirectionName(d.direction));
                PutChar('"');
            }
            JsonFunctions(d);
            break;
        case MM_KIND_ACCESSORY:
            Put(",\"address\":");
            PutUnsigned(d.address);
            Put(",\"accessory\":");
            if (d.accessory > 0)
                PutUnsigned(d.accessory);
            else
                Put("null");
            Put(",\"output\":");
            PutUnsigned(d.output);
            Put(d.output & 1 ? ",\"color\":\"green\",\"on\":" : ",\"color\":\"red\",\"on\":");
            Put(TrueFalse(d.on));
            break;
        case MM_KIND_FUNCTION:
            Put(",\"address\":");
            PutUnsigned(d.address);
            JsonFunctions(d);
            break;
        case MM_KIND_IDLE:
            Put(",\"address\":0");
            break;
        case MM_KIND_INVALID:
            Put(",\"reason\":\"");
            Put(MmReasonText(d.reason));
            Put("\",\"unclear\":");
            PutUnsigned(d.unclear);
            break;
        default:
            Put(",\"length\":");
            PutUnsigned(h.length);
            break;
    }
    Put(",\"copies\":");
    PutUnsigned(copies);
    Put(",\"mismatch\":");
    Put(TrueFalse(mismatch));
    Put(",\"raw\":\"");
    PutHex(h.chars, h.length, false);
    Put("\"}");
    LineDone();
}

const char CSV_HEADER[] =
    "t,kind,format,address,f0,speed,direction,f1,f2,f3,f4,accessory,output,color,on,"
    "copies,mismatch,detail,raw,start";

void CsvLine(const Held& h, unsigned copies, bool mismatch) {
    const MmDecoded& d = h.decoded;
    PutUnsigned(h.time);
    PutChar(',');
    Put(MmKindName(d.kind));
    PutChar(',');
    const bool loco = d.kind == MM_KIND_LOCO;
    if (loco) Put(FormatName(d.format));
    PutChar(',');
    if (d.kind <= MM_KIND_IDLE) PutUnsigned(d.address);
    PutChar(',');
    if (loco && d.f0 != MM_F0_HALF_STEP) Put(TrueFalse(d.f0));
    PutChar(',');
    if (loco && d.speed != MM_SPEED_NONE) PutUnsigned(static_cast<unsigned>(d.speed));
    PutChar(',');
    if (loco) Put(MmDirectionName(d.direction));
    for (int f = 0; f < 4; f++) {
        PutChar(',');
        if (d.functionMask >> f & 1) Put(TrueFalse(d.functionState >> f & 1));
    }
    PutChar(',');
    const bool accessory = d.kind == MM_KIND_ACCESSORY;
    if (accessory && d.accessory > 0) PutUnsigned(d.accessory);
    PutChar(',');
    if (accessory) PutUnsigned(d.output);
    PutChar(',');
    if (accessory) Put(d.output & 1 ? "green" : "red");
    PutChar(',');
    if (accessory) Put(TrueFalse(d.on));
    PutChar(',');
    PutUnsigned(copies);
    PutChar(',');
    Put(TrueFalse(mismatch));
    PutChar(',');
    if (d.kind == MM_KIND_INVALID) Put(MmReasonText(d.reason));
    if (d.kind == MM_KIND_LOCO && d.f0 == MM_F0_HALF_STEP) Put("half-step");
    PutChar(',');
    PutHex(h.chars, h.length, false);
    PutChar(',');
    Put(StartText);
    LineDone();
}

// ---- statistics ----

void CountCommand(const MmDecoded& d, bool mismatch) {
    Totals.commands++;
    Totals.kinds[d.kind]++;
    Totals.mismatches += mismatch || d.halvesDiffer;
    Totals.unclear += d.unclear;
    if (d.kind == MM_KIND_LOCO) {
        LocoStats& loco = Totals.loco[d.address];
        loco.commands++;
        loco.format = d.format;
        if (d.f0 != MM_F0_HALF_STEP) {
            loco.f0 = d.f0;
            loco.functionsKnown |= 0x10;
        }
        if (d.speed != MM_SPEED_NONE) {
            loco.speed = d.speed;
            loco.speedKnown = true;
        }
        // After an MM1 change the direction is the other one of an unknown.
        if (d.direction == MM_DIR_CHANGE)
            loco.direction = MM_DIR_NONE;
        else if (d.direction != MM_DIR_NONE)
            loco.direction = d.direction;
        loco.functionsKnown |= d.functionMask;
        loco.functionState =
            static_cast<uint8_t>((loco.functionState & ~d.functionMask) | d.functionState);
    } else if (d.kind == MM_KIND_ACCESSORY || d.kind == MM_KIND_FUNCTION) {
        DecoderStats& decoder =
            (d.kind == MM_KIND_ACCESSORY ? Totals.accessory : Totals.function)[d.address];
        decoder.commands++;
        decoder.last = d;
    }
}

void PrintDecoders(const char* title, const DecoderStats* table, MmRecordKind kind) {
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        if (table[a].commands == 0) continue;
        if (!any) {
            Put(title);
            Put("\n  decoder  commands  last\n");
            any = true;
        }
        PutUnsigned(static_cast<unsigned>(a), 9);
        PutUnsigned(table[a].commands, 10);
        Put("  ");
        Held h{};
        h.decoded = table[a].last;
        h.decoded.kind = kind;
        TextBody(h.decoded, 0);
        LineDone();
    }
}

// Of a turnout's two outputs (red 2 x pair, green 2 x pair + 1) the one
// switched last, or nullptr when neither was.
const OutputState* LastSwitched(int decoder, int pair) {
    const OutputState& red = Layout.output[AccessoryOutputSlot(decoder, 2 * pair)];
    const OutputState& green = Layout.output[AccessoryOutputSlot(decoder, 2 * pair + 1)];
    if (!red.seen && !green.seen) return nullptr;
    if (!red.seen) return &green;
    if (!green.seen) return &red;
    return green.lastSeen >= red.lastSeen ? &green : &red;
}

uint32_t TurnoutCommands(int decoder, int pair) {
    return Layout.output[AccessoryOutputSlot(decoder, 2 * pair)].commands +
           Layout.output[AccessoryOutputSlot(decoder, 2 * pair + 1)].commands;
}

void PrintTurnouts() {
    bool any = false;
    for (int decoder = 0; decoder < MM_ADDRESS_COUNT; decoder++) {
        for (int pair = 0; pair < 4; pair++) {
            const OutputState* last = LastSwitched(decoder, pair);
            if (last == nullptr) continue;
            if (!any) {
                Put("turnouts\n  accessory  decoder/output  last             at  commands\n");
                any = true;
            }
            const int output = static_cast<int>(last - Layout.output) % 8;
            if (last->accessory > 0)
                PutUnsigned(last->accessory, 11);
            else
                Put("          -");
            char place[16];
            std::snprintf(place, sizeof place, "%d/%d", decoder % 256, output % 8);
            Put("  ");
            PutPadded(place, 16);
            PutPadded(output & 1 ? "green" : "red", 6);
            PutPadded(OnOff(last->on), 4);
            PutSeconds(last->lastSeen, 5);
            PutUnsigned(TurnoutCommands(decoder, pair), 10);
            LineDone();
        }
    }
}

void PrintStats() {
    Stats& s = Totals;
    char start[DUMP_TIME_TEXT];
    if (s.headerValid && FormatStartTime(s.start, ' ', start)) {
        Put("recording started  ");
        Put(start);
        LineDone();
    }
    Put("records            ");
    PutUnsigned(s.records);
    if (s.records > 0) {
        const ULONG span = s.lastTime - s.firstTime;
        Put(" from ");
        PutSeconds(s.firstTime, 0);
        Put(" to ");
        PutSeconds(s.lastTime, 0);
        Put(" s");
        if (span > 0) {
            Put(", ");
            PutUnsigned(s.records * 1000 / span);
            Put(" per second");
        }
    }
    LineDone();
    if (s.records > 1) {
        Put("longest gap        ");
        PutUnsigned(s.longestGap);
        Put(" ms, ending at ");
        PutSeconds(s.gapEnd, 0);
        Put(" s");
        LineDone();
    }
    Put("commands           ");
    PutUnsigned(s.commands);
    LineDone();
    for (int k = 0; k < MM_KIND_COUNT; k++) {
        Put("  ");
        PutPadded(MmKindName(static_cast<MmRecordKind>(k)), 17);
        PutUnsigned(s.kinds[k]);
        LineDone();
    }
    Put("mismatches         ");
    PutUnsigned(s.mismatches);
    LineDone();
    Put("unclear characters ");
    PutUnsigned(s.unclear);
    LineDone();

    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const LocoStats& loco = s.loco[a];
        if (loco.commands == 0) continue;
        if (!any) {
            Put("locomotives\n  address  commands  format  speed  direction  F0   F1   F2   F3   "
                "F4\n");
            any = true;
        }
        PutUnsigned(static_cast<unsigned>(a), 9);
        PutUnsigned(loco.commands, 10);
        Put("  ");
        PutPadded(FormatName(loco.format), 8);
        if (!loco.speedKnown)
            PutPadded("-", 7);
        else if (loco.speed == 0)
            PutPadded("stop", 7);
        else {
            char step[8];
            std::snprintf(step, sizeof step, "%d", loco.speed);
            PutPadded(step, 7);
        }
        PutPadded(loco.direction == MM_DIR_NONE ? "-" : MmDirectionName(loco.direction), 11);
        PutPadded(!(loco.functionsKnown & 0x10) ? "-" : OnOff(loco.f0), 5);
        for (int f = 0; f < 4; f++)
            PutPadded(!(loco.functionsKnown >> f & 1) ? "-" : OnOff(loco.functionState >> f & 1),
                      f == 3 ? 0 : 5);
        LineDone();
    }
    PrintDecoders("accessory decoders", s.accessory, MM_KIND_ACCESSORY);
    PrintDecoders("function decoders", s.function, MM_KIND_FUNCTION);
    PrintTurnouts();
}

// ,"key": before every member but an object's first.
void JsonKey(const char* key) {
    PutChar(',');
    PutChar('"');
    Put(key);
    Put("\":");
}

// On or off, or null where the packets never said.
void JsonKnown(bool known, bool on) {
    Put(!known ? "null" : TrueFalse(on));
}

// "key":[{"decoder":N,"commands":N, and the last command},...] for the
// accessory or the function decoders.
void JsonDecoders(const char* key, const DecoderStats* table, MmRecordKind kind) {
    JsonKey(key);
    PutChar('[');
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const DecoderStats& decoder = table[a];
        if (decoder.commands == 0) continue;
        if (any) PutChar(',');
        any = true;
        Put("{\"decoder\":");
        PutUnsigned(static_cast<unsigned>(a));
        JsonKey("commands");
        PutUnsigned(decoder.commands);
        const MmDecoded& last = decoder.last;
        if (kind == MM_KIND_ACCESSORY) {
            Put(",\"last\":{\"accessory\":");
            if (last.accessory > 0)
                PutUnsigned(last.accessory);
            else
                Put("null");
            JsonKey("output");
            PutUnsigned(last.output);
            JsonKey("color");
            Put(last.output & 1 ? "\"green\"" : "\"red\"");
            JsonKey("on");
            Put(TrueFalse(last.on));
            PutChar('}');
        } else {
            for (int f = 0; f < 4; f++) {
                const char name[3] = {'f', static_cast<char>('1' + f), '\0'};
                JsonKey(name);
                Put(TrueFalse(last.functionState >> f & 1));
            }
        }
        PutChar('}');
        LineDone();
    }
    PutChar(']');
}

// The same figures as PrintStats, as one JSON object.
void PrintStatsJson() {
    Stats& s = Totals;
    char start[DUMP_TIME_TEXT];
    Put("{\"start\":");
    if (s.headerValid && FormatStartTime(s.start, 'T', start)) {
        PutChar('"');
        Put(start);
        PutChar('"');
    } else {
        Put("null");
    }
    JsonKey("records");
    PutUnsigned(s.records);
    JsonKey("first_ms");
    PutUnsigned(s.firstTime);
    JsonKey("last_ms");
    PutUnsigned(s.lastTime);
    JsonKey("records_per_second");
    const ULONG span = s.lastTime - s.firstTime;
    PutUnsigned(s.records > 0 && span > 0 ? s.records * 1000 / span : 0);
    JsonKey("longest_gap_ms");
    PutUnsigned(s.longestGap);
    JsonKey("longest_gap_end_ms");
    PutUnsigned(s.gapEnd);
    JsonKey("commands");
    PutUnsigned(s.commands);
    JsonKey("kinds");
    for (int k = 0; k < MM_KIND_COUNT; k++) {
        PutChar(k ? ',' : '{');
        PutChar('"');
        Put(MmKindName(static_cast<MmRecordKind>(k)));
        Put("\":");
        PutUnsigned(s.kinds[k]);
    }
    PutChar('}');
    JsonKey("mismatches");
    PutUnsigned(s.mismatches);
    JsonKey("unclear");
    PutUnsigned(s.unclear);
    LineDone();  // long lists: keep the buffer's head room, a newline is JSON white space

    JsonKey("locomotives");
    PutChar('[');
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const LocoStats& loco = s.loco[a];
        if (loco.commands == 0) continue;
        if (any) PutChar(',');
        any = true;
        Put("{\"address\":");
        PutUnsigned(static_cast<unsigned>(a));
        JsonKey("commands");
        PutUnsigned(loco.commands);
        JsonKey("format");
        PutChar('"');
        Put(FormatName(loco.format));
        PutChar('"');
        JsonKey("speed");
        if (loco.speedKnown)
            PutUnsigned(static_cast<unsigned>(loco.speed));
        else
            Put("null");
        JsonKey("direction");
        if (loco.direction == MM_DIR_NONE) {
            Put("null");
        } else {
            PutChar('"');
            Put(MmDirectionName(loco.direction));
            PutChar('"');
        }
        JsonKey("f0");
        JsonKnown(loco.functionsKnown & 0x10, loco.f0 == 1);
        for (int f = 0; f < 4; f++) {
            const char name[3] = {'f', static_cast<char>('1' + f), '\0'};
            JsonKey(name);
            JsonKnown(loco.functionsKnown >> f & 1, loco.functionState >> f & 1);
        }
        PutChar('}');
        LineDone();
    }
    PutChar(']');

    JsonDecoders("accessory_decoders", s.accessory, MM_KIND_ACCESSORY);
    JsonDecoders("function_decoders", s.function, MM_KIND_FUNCTION);

    // Per turnout (accessory number) the output switched last.
    JsonKey("turnouts");
    PutChar('[');
    any = false;
    for (int decoder = 0; decoder < MM_ADDRESS_COUNT; decoder++) {
        for (int pair = 0; pair < 4; pair++) {
            const OutputState* last = LastSwitched(decoder, pair);
            if (last == nullptr) continue;
            if (any) PutChar(',');
            any = true;
            const int output = static_cast<int>(last - Layout.output) % 8;
            Put("{\"accessory\":");
            if (last->accessory > 0)
                PutUnsigned(last->accessory);
            else
                Put("null");
            JsonKey("decoder");
            PutUnsigned(static_cast<unsigned>(decoder));
            JsonKey("output");
            PutUnsigned(static_cast<unsigned>(output));
            JsonKey("color");
            Put(output & 1 ? "\"green\"" : "\"red\"");
            JsonKey("on");
            Put(TrueFalse(last->on));
            JsonKey("t");
            PutUnsigned(last->lastSeen);
            JsonKey("commands");
            PutUnsigned(TurnoutCommands(decoder, pair));
            PutChar('}');
            LineDone();
        }
    }
    Put("]}");
    LineDone();
}

// ---- pairing ----

bool Shown(const MmDecoded& d) {
    if (!(Options->kinds >> d.kind & 1)) return false;
    if (Options->address == DUMP_ANY_ADDRESS) return true;
    return d.kind <= MM_KIND_IDLE && d.address == Options->address;
}

void PutVcd(const char* text, size_t length) {
    Put(text, length);
    if (Out.used > OUT_BUFFER - OUT_LINE_MAX) OutFlush();
}

// The views that look at the layout rather than at single commands.
bool LayoutWanted() {
    return Options->changes || Options->stats || Options->plotPath || Options->listener;
}

// A disturbance from `fromMs` to `toMs`, for the plot and a listener.
void ObserveNoise(uint32_t fromMs, uint32_t toMs) {
    if (Options->plotPath) PlotNoise(fromMs, toMs);
    if (Options->listener && Options->listener->noise) Options->listener->noise(fromMs, toMs);
}

// A command the line carried: onto the layout, the plot and a listener.
void ObserveCommand(uint32_t timeMs, const MmDecoded& d, LayoutChange* change) {
    change->bits = 0;
    change->slot = -1;
    change->kind = d.kind;
    if (!LayoutWanted()) return;
    ApplyLayoutCommand(&Layout, timeMs, d, change);
    if (Options->plotPath) PlotChange(timeMs, *change);
    if (Options->listener && Options->listener->command)
        Options->listener->command(timeMs, d, *change, Layout);
}

// What the views learn from one paired record; true when it was noise (a
// mismatch, an invalid or partial record), which changes nothing.
bool Observe(const Held& h, bool mismatch, LayoutChange* change) {
    const MmDecoded& d = h.decoded;
    if (mismatch || d.kind == MM_KIND_INVALID || d.kind == MM_KIND_PARTIAL) {
        // A record of n characters held n x 208 µs of signal before its stamp.
        const uint32_t span = (h.length * 208u + 999) / 1000;
        ObserveNoise(h.time > span ? h.time - span : 0, h.time);
        change->bits = 0;
        change->slot = -1;
        change->kind = d.kind;
        return true;
    }
    ObserveCommand(h.time, d, change);
    return false;
}

void Emit(const Held& h, unsigned copies, bool mismatch) {
    if (h.decoded.halvesDiffer) mismatch = true;
    if (!Shown(h.decoded) || !FilterCommand(Options->filter, h.time, h.decoded)) return;
    LayoutChange change;
    const bool noise = Observe(h, mismatch, &change);
    if (Options->stats) return CountCommand(h.decoded, mismatch);
    if (Options->listener) return;
    if (Options->format == DUMP_VCD) return VcdPacket(&Vcd, h.time, noise ? nullptr : &h.decoded);
    if (Options->changes) {
        char text[CHANGE_TEXT_MAX];
        const ChangeFormat format = Options->format == DUMP_JSON  ? CHANGE_JSON
                                    : Options->format == DUMP_CSV ? CHANGE_CSV
                                                                  : CHANGE_TEXT;
        const size_t length = FormatChange(change, h.time, format, StartText, text);
        if (length > 0) {
            if (Out.used + length > OUT_BUFFER) OutFlush();
            Put(text, length);
            if (Out.used > OUT_BUFFER - OUT_LINE_MAX) OutFlush();
        }
        return;
    }
    switch (Options->format) {
        case DUMP_JSON:
            return JsonLine(h, copies, mismatch);
        case DUMP_CSV:
            return CsvLine(h, copies, mismatch);
        default:
            return TextLine(h, copies, mismatch);
    }
}

// Nearly every record is a whole packet; a fixed size compiles inline.
inline bool SameRecord(const BYTE* a, BYTE aLength, const BYTE* b, BYTE bLength) {
    if (aLength != bLength) return false;
    if (aLength == TRACE_MAX_PACKET) return std::memcmp(a, b, TRACE_MAX_PACKET) == 0;
    return std::memcmp(a, b, aLength) == 0;
}

void FlushPending() {
    if (PendingCount >= 1) Emit(Pending[0], 1, false);
    if (PendingCount == 2) Emit(Pending[1], 1, true);
    PendingCount = 0;
}

// Accessory double packets are whole in one record; partial records are
// fragments.  Neither pairs with a neighbour.
bool Pairs(const MmDecoded& d) {
    return d.kind != MM_KIND_ACCESSORY && d.kind != MM_KIND_FUNCTION && d.kind != MM_KIND_PARTIAL;
}

// The record just read sits in Pending[PendingCount]; decides what it and
// the held records before it are.
void Take() {
    const Held& record = Pending[PendingCount];
    const MmRecordKind kind = record.decoded.kind;
    if (Options->all || !Pairs(record.decoded)) {
        const unsigned inside = kind == MM_KIND_ACCESSORY || kind == MM_KIND_FUNCTION ? 2 : 1;
        FlushPending();
        return Emit(record, inside, false);
    }
    if (PendingCount == 2) {
        if (SameRecord(Pending[1].chars, Pending[1].length, record.chars, record.length)) {
            Emit(Pending[0], 1, false);
            Emit(Pending[1], 2, false);
            PendingCount = 0;
            return;
        }
        FlushPending();
        Pending[0] = record;
    } else if (PendingCount == 1) {
        // Any record may be the second copy of an unpaired one, damaged
        // anywhere: in its data, its address, or beyond reading.
        PendingCount = 2;
        return;
    }
    PendingCount = 1;
}

// ---- records ----

void TakeHeader(const TraceView& view) {
    const bool first = !Totals.headerValid;
    Totals.headerValid = true;
    Totals.start = view.time;
    char start[DUMP_TIME_TEXT];
    const bool known = FormatStartTime(view.time, Options->format == DUMP_TEXT ? ' ' : 'T', start);
    std::snprintf(StartText, sizeof StartText, "%s", known ? start : "");
    if (Options->listener && Options->listener->header) Options->listener->header(view.time);
    if (first && Options->plotPath) PlotTitle(known ? start : nullptr);
    if (Options->stats || Options->listener) return;
    if (Options->format == DUMP_VCD) {
        // A second recording in a followed file continues the time line:
        // a dump's times only grow.
        if (!VcdStarted) VcdBegin(&Vcd, PutVcd, known ? start : nullptr, Options->invert);
        VcdStarted = true;
        return;
    }
    switch (Options->format) {
        case DUMP_JSON:
            Put("{\"kind\":\"header\",\"start\":");
            if (known) {
                PutChar('"');
                Put(start);
                PutChar('"');
            } else {
                Put("null");
            }
            PutChar('}');
            break;
        case DUMP_CSV:
            // One header row, then rows of one shape: the start is a column.
            if (CsvHeaderDone) return;
            CsvHeaderDone = true;
            Put(Options->changes ? CHANGES_CSV_HEADER : CSV_HEADER);
            if (Options->changes) return;
            break;
        default:
            Put("recording started ");
            Put(known ? start : "at an unknown time");
            break;
    }
    LineDone();
}

// The record-level figures of one record inside --from/--to: the counts
// and gaps, the plot's time axis, the listener, the wire of a dump (the
// whole line: the other filters choose only what its buses show).
void CountRecord(const TraceView& view) {
    Stats& s = Totals;
    if (s.records > 0) {
        const ULONG gap = view.time - s.lastTime;
        if (gap > s.longestGap) {
            s.longestGap = gap;
            s.gapEnd = view.time;
        }
    } else {
        s.firstTime = view.time;
    }
    s.records++;
    s.lastTime = view.time;
    if (Options->plotPath) PlotSeen(view.time);
    if (Options->listener && Options->listener->record)
        Options->listener->record(view.time, view.length);
    if (VcdStarted && !Options->stats) VcdRecord(&Vcd, view.time, view.payload, view.length);
}

void TakePacket(const TraceView& view) {
    // Records outside the window are still paired: a command belongs to it
    // by its first copy.
    if (FilterTime(Options->filter, view.time)) CountRecord(view);

    // The second copy of a packet, by far the most common record, needs
    // no decoding: its bytes equal the held first copy's.
    if (PendingCount == 1 && !Options->all &&
        SameRecord(Pending[0].chars, Pending[0].length, view.payload, view.length)) {
        Emit(Pending[0], 2, false);
        PendingCount = 0;
        return;
    }
    Held& record = Pending[PendingCount];
    record.time = view.time;
    record.length = view.length;
    if (view.length == TRACE_MAX_PACKET)
        std::memcpy(record.chars, view.payload, TRACE_MAX_PACKET);
    else
        std::memcpy(record.chars, view.payload, view.length);
    MmDecodeRecord(view.payload, view.length, Options->invert, &record.decoded);
    Take();
}

__attribute__((format(printf, 1, 2))) void Message(const char* format, ...) {
    if (Options->messages == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(Options->messages, format, args);
    va_end(args);
}

bool StopAsked() {
    return Options->stop != nullptr && *Options->stop != 0;
}

// A signal that asks to stop cuts the pause short (EINTR); any other
// signal resumes it.
void Sleep(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !StopAsked()) {
    }
}

void Start(const DumpOptions& options) {
    Options = &options;
    Out.fd = options.outputFd;
    Out.failed = false;
    Out.error = 0;
    Out.used = 0;
    PendingCount = 0;
    std::memset(&Totals, 0, sizeof Totals);
    ResetLayout(&Layout);
    VcdStarted = false;
    CsvHeaderDone = false;
    StartText[0] = '\0';
    if (options.plotPath) PlotBegin();
}

// What ends every run: the held records, the dump's last times, the plot
// and the statistics.  false when the plot could not be written.
bool Finish(const char* name) {
    FlushPending();
    if (VcdStarted) VcdEnd(&Vcd);
    bool plotted = true;
    if (Options->plotPath && !PlotWrite(Options->plotPath, name)) {
        Message("pelitrax-dump: %s: %s\n", Options->plotPath, std::strerror(errno));
        plotted = false;
    }
    if (Options->stats && Options->format == DUMP_JSON)
        PrintStatsJson();
    else if (Options->stats)
        PrintStats();
    OutFlush();
    return plotted;
}

}  // namespace

void DefaultDumpOptions(DumpOptions* options) {
    options->format = DUMP_TEXT;
    options->raw = options->all = options->stats = options->invert = false;
    options->address = DUMP_ANY_ADDRESS;
    options->kinds = DUMP_ALL_KINDS;
    options->outputFd = 1;
    options->waitMs = 200;
    options->messages = stderr;
    options->stop = nullptr;
    options->changes = false;
    options->plotPath = nullptr;
    options->listener = nullptr;
    DefaultDumpFilter(&options->filter);
}

bool FormatStartTime(ULONG seconds, char separator, char text[DUMP_TIME_TEXT]) {
    if (seconds == TRACE_TIME_INVALID) return false;
    // The stored count already is local time; break it down without a zone.
    const time_t value = static_cast<time_t>(static_cast<int32_t>(seconds));
    tm parts;
    if (gmtime_r(&value, &parts) == nullptr) return false;
    // The modulo only tells the compiler the width of every field.
    const auto field = [](int number, unsigned range) {
        return static_cast<unsigned>(number) % range;
    };
    std::snprintf(text, DUMP_TIME_TEXT, "%04u-%02u-%02u%c%02u:%02u:%02u",
                  field(parts.tm_year + 1900, 10000), field(parts.tm_mon + 1, 100),
                  field(parts.tm_mday, 100), separator, field(parts.tm_hour, 100),
                  field(parts.tm_min, 100), field(parts.tm_sec, 100));
    return true;
}

int RunDump(TraceReader* reader, const DumpOptions& options, const char* name) {
    Start(options);
    int status = DUMP_EXIT_OK;
    unsigned idle = 0;
    TraceView view;
    for (bool reading = true; reading;) {
        switch (NextTraceRecord(reader, &view)) {
            case TRACE_RECORD:
                idle = 0;
                if (view.kind == TRACE_KIND_HEADER)
                    TakeHeader(view);
                else
                    TakePacket(view);
                break;
            case TRACE_WAIT:
                // Stopping ends the run as if the file ended here.
                if (StopAsked()) {
                    reading = false;
                    break;
                }
                // The second copy of a packet is written within milliseconds
                // of the first; a record still unpaired after a whole pause
                // has no partner coming.
                if (idle++ > 0) FlushPending();
                OutFlush();
                if (Out.failed)
                    reading = false;
                else if (options.listener && options.listener->wait)
                    reading = options.listener->wait(options.waitMs);
                else
                    Sleep(options.waitMs);
                if (StopAsked()) reading = false;
                break;
            case TRACE_RESTART:
                FlushPending();
                OutFlush();
                Message("pelitrax-dump: %s: a new recording, reading from the start\n", name);
                break;
            case TRACE_END:
                reading = false;
                break;
            case TRACE_BAD:
                Finish(name);
                Message("pelitrax-dump: %s: byte %llu: %s\n", name,
                        static_cast<unsigned long long>(reader->problemOffset), reader->problem);
                return Out.failed ? DUMP_EXIT_IO : DUMP_EXIT_NOT_TRACE;
            case TRACE_IO_ERROR:
                FlushPending();
                OutFlush();
                Message("pelitrax-dump: %s: %s\n", name, std::strerror(reader->error));
                return DUMP_EXIT_IO;
        }
    }
    if (!Finish(name)) status = DUMP_EXIT_IO;
    if (Out.failed) {
        Message("pelitrax-dump: standard output: %s\n", std::strerror(Out.error));
        status = DUMP_EXIT_IO;
    }
    return status;
}
