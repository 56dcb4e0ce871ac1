// The line formats of pelitrax-dump; see dump_lines.h.
#include "tools/dump/views/dump_lines.h"

#include <cstring>

#include "tools/mm/mm_encode.h"

namespace {

const char* FormatName(uint8_t format) {
    return format == MM_FORMAT_MM2 ? "MM2" : "MM1";
}

// " on" or " off" after a function's name.
char* AppendOnOff(char* p, unsigned on) {
    return on ? AppendLiteral(p, " on") : AppendLiteral(p, " off");
}

// A text that is not a literal (rare lines only: it costs a strlen).
char* AppendString(char* p, const char* text) {
    const size_t length = std::strlen(text);
    std::memcpy(p, text, length);
    return p + length;
}

// The text line's body through a cursor (dump_output.h): a locomotive
// line is a dozen pieces, and most lines of a trace are locomotive lines.
char* AppendTextBody(char* p, const MmDecoded& d, size_t length) {
    switch (d.kind) {
        case MM_KIND_LOCO:
            p = AppendLiteral(p, "loco ");
            p = AppendUnsigned(p, d.address);
            p = d.format == MM_FORMAT_MM2 ? AppendLiteral(p, " MM2") : AppendLiteral(p, " MM1");
            p = d.f0 == MM_F0_HALF_STEP ? AppendLiteral(p, "  half-step")
                : d.f0                  ? AppendLiteral(p, "  F0 on")
                                        : AppendLiteral(p, "  F0 off");
            if (d.direction == MM_DIR_CHANGE) p = AppendLiteral(p, "  change direction");
            if (d.direction == MM_DIR_FORWARD) p = AppendLiteral(p, "  forward");
            if (d.direction == MM_DIR_REVERSE) p = AppendLiteral(p, "  reverse");
            for (int f = 0; f < 4; f++) {
                if (!(d.functionMask >> f & 1)) continue;
                p = AppendLiteral(p, "  F");
                *p++ = static_cast<char>('1' + f);
                p = AppendOnOff(p, d.functionState >> f & 1);
            }
            if (d.speed == 0) p = AppendLiteral(p, "  stop");
            if (d.speed > 0) {
                p = AppendLiteral(p, "  step ");
                p = AppendUnsigned(p, static_cast<unsigned>(d.speed));
            }
            return p;
        case MM_KIND_ACCESSORY:
            p = AppendLiteral(p, "accessory ");
            p = d.accessory > 0 ? AppendUnsigned(p, d.accessory) : AppendLiteral(p, "-");
            p = AppendLiteral(p, "  decoder ");
            p = AppendUnsigned(p, d.address);
            p = AppendLiteral(p, " output ");
            p = AppendUnsigned(p, d.output);
            p = d.output & 1 ? AppendLiteral(p, "  green  ") : AppendLiteral(p, "  red  ");
            return d.on ? AppendLiteral(p, "on") : AppendLiteral(p, "off");
        case MM_KIND_FUNCTION:
            p = AppendLiteral(p, "function ");
            p = AppendUnsigned(p, d.address);
            for (int f = 0; f < 4; f++) {
                p = AppendLiteral(p, "  F");
                *p++ = static_cast<char>('1' + f);
                p = AppendOnOff(p, d.functionState >> f & 1);
            }
            return p;
        case MM_KIND_IDLE:
            return AppendLiteral(p, "idle");
        case MM_KIND_INVALID:
            p = AppendLiteral(p, "invalid  ");
            p = AppendString(p, MmReasonText(d.reason));
            if (d.unclear > 0) {
                p = AppendLiteral(p, " (");
                p = AppendUnsigned(p, d.unclear);
                p = AppendLiteral(p, ")");
            }
            return p;
        default:
            p = AppendLiteral(p, "partial  ");
            p = AppendUnsigned(p, length);
            return length == 1 ? AppendLiteral(p, " char") : AppendLiteral(p, " chars");
    }
}

void PutTextLine(DumpOutput* out, bool raw, const DumpCommand& c) {
    // A wall clock's line is rare enough for the slower way.
    if (out->clock.wall) PutStamp(out, c.time);
    char* p = out->data + out->used;
    if (!out->clock.wall) p = AppendSeconds(p, c.time, 5);
    p = AppendLiteral(p, "  ");
    p = AppendTextBody(p, *c.decoded, c.length);
    if (c.copies == 2) p = AppendLiteral(p, "  x2");
    if (raw) {
        p = AppendLiteral(p, "  ");
        p = AppendHex(p, c.chars, c.length, true);
    }
    out->used = static_cast<size_t>(p - out->data);
    LineDone(out);
}

void PutJsonFunctions(DumpOutput* out, const MmDecoded& d) {
    Put(out, ",\"functions\":{");
    bool first = true;
    for (int f = 0; f < 4; f++) {
        if (!(d.functionMask >> f & 1)) continue;
        if (!first) PutChar(out, ',');
        first = false;
        Put(out, "\"f");
        PutChar(out, static_cast<char>('1' + f));
        Put(out, "\":");
        Put(out, TrueFalse(d.functionState >> f & 1));
    }
    PutChar(out, '}');
}

void PutJsonLine(DumpOutput* out, const DumpCommand& c) {
    const MmDecoded& d = *c.decoded;
    PutChar(out, '{');
    PutJsonStamp(out, c.time);
    Put(out, ",\"kind\":\"");
    Put(out, MmKindName(d.kind));
    PutChar(out, '"');
    switch (d.kind) {
        case MM_KIND_LOCO:
            Put(out, ",\"format\":\"");
            Put(out, FormatName(d.format));
            Put(out, "\",\"address\":");
            PutUnsigned(out, d.address);
            Put(out, ",\"f0\":");
            Put(out, d.f0 == MM_F0_HALF_STEP ? "null,\"halfstep\":true" : TrueFalse(d.f0));
            Put(out, ",\"speed\":");
            if (d.speed == MM_SPEED_NONE)
                Put(out, "null");
            else
                PutUnsigned(out, static_cast<unsigned>(d.speed));
            Put(out, ",\"direction\":");
            if (d.direction == MM_DIR_NONE) {
                Put(out, "null");
            } else {
                PutChar(out, '"');
                Put(out, MmDirectionName(d.direction));
                PutChar(out, '"');
            }
            PutJsonFunctions(out, d);
            break;
        case MM_KIND_ACCESSORY:
            Put(out, ",\"address\":");
            PutUnsigned(out, d.address);
            PutChar(out, ',');
            PutJsonAccessory(out, d);
            break;
        case MM_KIND_FUNCTION:
            Put(out, ",\"address\":");
            PutUnsigned(out, d.address);
            PutJsonFunctions(out, d);
            break;
        case MM_KIND_IDLE:
            Put(out, ",\"address\":0");
            break;
        case MM_KIND_INVALID:
            Put(out, ",\"reason\":\"");
            Put(out, MmReasonText(d.reason));
            Put(out, "\",\"unclear\":");
            PutUnsigned(out, d.unclear);
            break;
        default:
            Put(out, ",\"length\":");
            PutUnsigned(out, c.length);
            break;
    }
    Put(out, ",\"copies\":");
    PutUnsigned(out, c.copies);
    Put(out, ",\"mismatch\":");
    Put(out, TrueFalse(d.halvesDiffer));
    Put(out, ",\"raw\":\"");
    PutHex(out, c.chars, c.length, false);
    Put(out, "\"}");
    LineDone(out);
}

const char CSV_HEADER[] =
    "t,kind,format,address,f0,speed,direction,f1,f2,f3,f4,accessory,output,color,on,"
    "copies,mismatch,detail,raw,start";

// The last column of every CSV row: the recording's start.
void PutCsvStart(DumpOutput* out, const char* start) {
    PutChar(out, ',');
    if (start) Put(out, start);
}

void PutCsvLine(DumpOutput* out, const DumpCommand& c, const char* start) {
    const MmDecoded& d = *c.decoded;
    PutCsvStamp(out, c.time);
    PutChar(out, ',');
    Put(out, MmKindName(d.kind));
    PutChar(out, ',');
    const bool loco = d.kind == MM_KIND_LOCO;
    if (loco) Put(out, FormatName(d.format));
    PutChar(out, ',');
    if (d.kind <= MM_KIND_IDLE) PutUnsigned(out, d.address);
    PutChar(out, ',');
    if (loco && d.f0 != MM_F0_HALF_STEP) Put(out, TrueFalse(d.f0));
    PutChar(out, ',');
    if (loco && d.speed != MM_SPEED_NONE) PutUnsigned(out, static_cast<unsigned>(d.speed));
    PutChar(out, ',');
    if (loco) Put(out, MmDirectionName(d.direction));
    for (int f = 0; f < 4; f++) {
        PutChar(out, ',');
        if (d.functionMask >> f & 1) Put(out, TrueFalse(d.functionState >> f & 1));
    }
    PutChar(out, ',');
    const bool accessory = d.kind == MM_KIND_ACCESSORY;
    if (accessory && d.accessory > 0) PutUnsigned(out, d.accessory);
    PutChar(out, ',');
    if (accessory) PutUnsigned(out, d.output);
    PutChar(out, ',');
    if (accessory) Put(out, d.output & 1 ? "green" : "red");
    PutChar(out, ',');
    if (accessory) Put(out, TrueFalse(d.on));
    PutChar(out, ',');
    PutUnsigned(out, c.copies);
    PutChar(out, ',');
    Put(out, TrueFalse(d.halvesDiffer));
    PutChar(out, ',');
    if (d.kind == MM_KIND_INVALID) Put(out, MmReasonText(d.reason));
    if (d.kind == MM_KIND_LOCO && d.f0 == MM_F0_HALF_STEP) Put(out, "half-step");
    PutChar(out, ',');
    PutHex(out, c.chars, c.length, false);
    PutCsvStart(out, start);
    LineDone(out);
}

// The characters of a noise event that a line shows, and whether more follow.
size_t NoiseShown(const AlignNoise& n) {
    return n.count < ALIGN_NOISE_SHOWN ? n.count : ALIGN_NOISE_SHOWN;
}

}  // namespace

void PutTextBody(DumpOutput* out, const MmDecoded& d, size_t length) {
    out->used = static_cast<size_t>(AppendTextBody(out->data + out->used, d, length) - out->data);
}

void PutCommandLine(DumpOutput* out, DumpFormat format, bool raw, const char* start,
                    const DumpCommand& command) {
    switch (format) {
        case DUMP_JSON:
            return PutJsonLine(out, command);
        case DUMP_CSV:
            return PutCsvLine(out, command, start);
        default:
            return PutTextLine(out, raw, command);
    }
}

void PutNoiseLine(DumpOutput* out, DumpFormat format, bool raw, const char* start,
                  const AlignNoise& n) {
    const char* what = AlignNoiseWhat(n);
    const size_t shown = NoiseShown(n);
    switch (format) {
        case DUMP_JSON:
            PutChar(out, '{');
            PutJsonStamp(out, n.startTime);
            Put(out, ",\"kind\":\"noise\",\"end\":");
            PutUnsigned(out, n.endTime);
            Put(out, ",\"chars\":");
            PutUnsigned(out, n.count);
            Put(out, ",\"unclear\":");
            PutUnsigned(out, n.unclear);
            Put(out, ",\"what\":\"");
            Put(out, what);
            Put(out, "\",\"raw\":\"");
            PutHex(out, n.chars, shown, false);
            PutChar(out, '"');
            // The decoder hands on the first ALIGN_NOISE_SHOWN characters:
            // what it cut is counted, never left to be guessed.
            if (shown < n.count) {
                Put(out, ",\"raw_cut\":");
                PutUnsigned(out, n.count - shown);
            }
            Put(out, ",\"reason\":\"");
            Put(out, AlignReasonName(n.reason));
            Put(out, "\"}");
            break;
        case DUMP_CSV:
            PutCsvStamp(out, n.startTime);
            Put(out, ",noise,,,,,,,,,,,,,,,,");
            Put(out, what);
            Put(out, " (");
            PutUnsigned(out, n.count);
            Put(out, " chars to ");
            PutSeconds(out, n.endTime, 0);
            Put(out, " s),");
            PutHex(out, n.chars, shown, false);
            PutCsvStart(out, start);
            break;
        default:
            PutStamp(out, n.startTime);
            Put(out, "  noise  ");
            PutUnsigned(out, n.count);
            Put(out, n.count == 1 ? " char" : " chars");
            Put(out, " in ");
            PutUnsigned(out, n.endTime - n.startTime);
            Put(out, " ms  ");
            Put(out, what);
            if (raw) {
                Put(out, "  ");
                PutHex(out, n.chars, shown, true);
                if (shown < n.count) {
                    Put(out, " ... (");
                    PutUnsigned(out, n.count - shown);
                    Put(out, " more)");
                }
            }
            break;
    }
    LineDone(out);
}

void PutNoiseChangeRow(DumpOutput* out, const char* start, const AlignNoise& n) {
    PutCsvStamp(out, n.startTime);
    Put(out, ",noise,,,,,");
    Put(out, AlignNoiseName(n.kind));
    PutChar(out, ',');
    PutUnsigned(out, n.startTime);
    PutChar(out, ',');
    PutUnsigned(out, n.endTime);
    PutCsvStart(out, start);
    LineDone(out);
}

void PutHeaderLine(DumpOutput* out, DumpFormat format, const char* start) {
    switch (format) {
        case DUMP_JSON:
            Put(out, "{\"kind\":\"header\",\"start\":");
            if (start) {
                PutChar(out, '"');
                Put(out, start);
                PutChar(out, '"');
            } else {
                Put(out, "null");
            }
            PutChar(out, '}');
            break;
        case DUMP_CSV:
            // One header row; the start is the last column of every row.
            Put(out, CSV_HEADER);
            break;
        default:
            Put(out, "recording started ");
            Put(out, start ? start : "at an unknown time");
            break;
    }
    LineDone(out);
}

const char* TrueFalse(unsigned on) {
    return on ? "true" : "false";
}

void PutJsonAccessory(DumpOutput* out, const MmDecoded& d) {
    Put(out, "\"accessory\":");
    if (d.accessory > 0)
        PutUnsigned(out, d.accessory);
    else
        Put(out, "null");
    Put(out, ",\"output\":");
    PutUnsigned(out, d.output);
    Put(out, d.output & 1 ? ",\"color\":\"green\",\"on\":" : ",\"color\":\"red\",\"on\":");
    Put(out, TrueFalse(d.on));
}
