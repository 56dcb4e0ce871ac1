// The turnouts of --stats, and --stats --format json: the figures of
// dump_stats.h as one JSON object (spread over lines at its members, which
// JSON allows: the output buffer flushes at line ends).
#include <cstdio>

#include "tools/dump/dump_report.h"
#include "tools/dump/views/dump_lines.h"
#include "tools/dump/views/dump_stats.h"

namespace {

// Of a turnout's two outputs (red 2 x pair, green 2 x pair + 1) the one
// switched last, or nullptr when neither was.
const OutputState* LastSwitched(const LayoutState& layout, int decoder, int pair) {
    const OutputState& red = layout.output[AccessoryOutputSlot(decoder, 2 * pair)];
    const OutputState& green = layout.output[AccessoryOutputSlot(decoder, 2 * pair + 1)];
    if (!red.seen && !green.seen) return nullptr;
    if (!red.seen) return &green;
    if (!green.seen) return &red;
    return green.lastSeen >= red.lastSeen ? &green : &red;
}

uint32_t TurnoutCommands(const LayoutState& layout, int decoder, int pair) {
    return layout.output[AccessoryOutputSlot(decoder, 2 * pair)].commands +
           layout.output[AccessoryOutputSlot(decoder, 2 * pair + 1)].commands;
}

// ,"key": before every member but an object's first.
void Key(DumpOutput* out, const char* key) {
    PutChar(out, ',');
    PutChar(out, '"');
    Put(out, key);
    Put(out, "\":");
}

// On or off, or null where the packets never said.
void Known(DumpOutput* out, bool known, bool on) {
    Put(out, !known ? "null" : TrueFalse(on));
}

void Quoted(DumpOutput* out, const char* text) {
    PutChar(out, '"');
    Put(out, text);
    PutChar(out, '"');
}

// {"name":count,...} for `n` counts, each named by `name(k)`.
void NamedCounts(DumpOutput* out, const uint64_t* counts, int n, const char* (*name)(int)) {
    for (int k = 0; k < n; k++) {
        PutChar(out, k ? ',' : '{');
        Quoted(out, name(k));
        PutChar(out, ':');
        PutUnsigned(out, counts[k]);
    }
    PutChar(out, '}');
}

// {"lost character":{"events":n,"characters":n},...} for every reason.
void Reasons(DumpOutput* out, const NoiseTally& tally) {
    for (int r = 0; r < ALIGN_REASON_COUNT; r++) {
        PutChar(out, r ? ',' : '{');
        Quoted(out, AlignReasonName(static_cast<AlignNoiseReason>(r)));
        Put(out, ":{\"events\":");
        PutUnsigned(out, tally.reasonEvents[r]);
        Key(out, "characters");
        PutUnsigned(out, tally.reasonChars[r]);
        PutChar(out, '}');
    }
    PutChar(out, '}');
}

void Locomotives(DumpOutput* out, const DumpStats& s) {
    Key(out, "locomotives");
    PutChar(out, '[');
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const DumpLocoStats& loco = s.loco[a];
        if (loco.commands == 0) continue;
        if (any) PutChar(out, ',');
        any = true;
        Put(out, "{\"address\":");
        PutUnsigned(out, static_cast<unsigned>(a));
        Key(out, "commands");
        PutUnsigned(out, loco.commands);
        Key(out, "format");
        Quoted(out, loco.format == MM_FORMAT_MM2 ? "MM2" : "MM1");
        Key(out, "speed");
        if (loco.speedKnown)
            PutUnsigned(out, static_cast<unsigned>(loco.speed));
        else
            Put(out, "null");
        Key(out, "direction");
        if (loco.direction == MM_DIR_NONE)
            Put(out, "null");
        else
            Quoted(out, MmDirectionName(loco.direction));
        Key(out, "f0");
        Known(out, loco.functionsKnown & 0x10, loco.f0 == 1);
        for (int f = 0; f < 4; f++) {
            const char name[3] = {'f', static_cast<char>('1' + f), '\0'};
            Key(out, name);
            Known(out, loco.functionsKnown >> f & 1, loco.functionState >> f & 1);
        }
        PutChar(out, '}');
        LineDone(out);
    }
    PutChar(out, ']');
}

// The accessory or the function decoders with their last command.
void Decoders(DumpOutput* out, const char* key, const DumpDecoderStats* table, MmRecordKind kind) {
    Key(out, key);
    PutChar(out, '[');
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const DumpDecoderStats& decoder = table[a];
        if (decoder.commands == 0) continue;
        if (any) PutChar(out, ',');
        any = true;
        Put(out, "{\"decoder\":");
        PutUnsigned(out, static_cast<unsigned>(a));
        Key(out, "commands");
        PutUnsigned(out, decoder.commands);
        const MmDecoded& last = decoder.last;
        if (kind == MM_KIND_ACCESSORY) {
            Put(out, ",\"last\":{");
            PutJsonAccessory(out, last);
            PutChar(out, '}');
        } else {
            for (int f = 0; f < 4; f++) {
                const char name[3] = {'f', static_cast<char>('1' + f), '\0'};
                Key(out, name);
                Put(out, TrueFalse(last.functionState >> f & 1));
            }
        }
        PutChar(out, '}');
        LineDone(out);
    }
    PutChar(out, ']');
}

void Turnouts(DumpOutput* out, const LayoutState& layout) {
    Key(out, "turnouts");
    PutChar(out, '[');
    bool any = false;
    for (int decoder = 0; decoder < MM_ADDRESS_COUNT; decoder++) {
        for (int pair = 0; pair < 4; pair++) {
            const OutputState* last = LastSwitched(layout, decoder, pair);
            if (last == nullptr) continue;
            if (any) PutChar(out, ',');
            any = true;
            const int output = static_cast<int>(last - layout.output) % 8;
            Put(out, "{\"accessory\":");
            if (last->accessory > 0)
                PutUnsigned(out, last->accessory);
            else
                Put(out, "null");
            Key(out, "decoder");
            PutUnsigned(out, static_cast<unsigned>(decoder));
            Key(out, "output");
            PutUnsigned(out, static_cast<unsigned>(output));
            Key(out, "color");
            Quoted(out, output & 1 ? "green" : "red");
            Key(out, "on");
            Put(out, TrueFalse(last->on));
            Key(out, "t");
            PutUnsigned(out, last->lastSeen);
            Key(out, "commands");
            PutUnsigned(out, TurnoutCommands(layout, decoder, pair));
            PutChar(out, '}');
            LineDone(out);
        }
    }
    PutChar(out, ']');
}

}  // namespace

void PrintTurnouts(DumpOutput* out, const LayoutState& layout) {
    bool any = false;
    for (int decoder = 0; decoder < MM_ADDRESS_COUNT; decoder++) {
        for (int pair = 0; pair < 4; pair++) {
            const OutputState* last = LastSwitched(layout, decoder, pair);
            if (last == nullptr) continue;
            if (!any) {
                Put(out, "turnouts\n  accessory  decoder/output  last             at  commands\n");
                any = true;
            }
            const int output = static_cast<int>(last - layout.output) % 8;
            if (last->accessory > 0)
                PutUnsigned(out, last->accessory, 11);
            else
                Put(out, "          -");
            char place[16];
            std::snprintf(place, sizeof place, "%d/%d", decoder % 256, output % 8);
            Put(out, "  ");
            PutPadded(out, place, 16);
            PutPadded(out, output & 1 ? "green" : "red", 6);
            PutPadded(out, last->on ? "on" : "off", 4);
            PutSeconds(out, last->lastSeen, 5);
            PutUnsigned(out, TurnoutCommands(layout, decoder, pair), 10);
            LineDone(out);
        }
    }
}

void PrintStatsJson(DumpOutput* out, const DumpStats& s, const AlignCounts& c, const char* wiring,
                    const LayoutState& layout) {
    char start[DUMP_TIME_TEXT];
    Put(out, "{\"start\":");
    if (s.headerValid && FormatStartTime(s.start, 'T', start))
        Quoted(out, start);
    else
        Put(out, "null");
    Key(out, "records");
    PutUnsigned(out, s.records);
    Key(out, "first_ms");
    PutUnsigned(out, s.firstTime);
    Key(out, "last_ms");
    PutUnsigned(out, s.lastTime);
    Key(out, "records_per_second");
    const uint32_t span = s.lastTime - s.firstTime;
    PutUnsigned(out, s.records > 0 && span > 0 ? s.records * 1000 / span : 0);
    Key(out, "longest_gap_ms");
    PutUnsigned(out, s.longestGap);
    Key(out, "longest_gap_end_ms");
    PutUnsigned(out, s.gapEnd);
    Key(out, "commands");
    PutUnsigned(out, s.commands);
    Key(out, "kinds");
    NamedCounts(out, s.kinds, MM_KIND_COUNT,
                [](int k) { return MmKindName(static_cast<MmRecordKind>(k)); });
    Key(out, "mismatches");
    PutUnsigned(out, s.noise[ALIGN_NOISE_MISMATCH]);
    Key(out, "unclear");
    PutUnsigned(out, s.unclear);
    LineDone(out);

    // The signal quality: the share in per mille keeps it an integer.
    Put(out, ",\"signal\":{\"characters\":");
    PutUnsigned(out, c.chars);
    Key(out, "packet_characters");
    PutUnsigned(out, c.packetChars);
    Key(out, "disturbances");
    PutUnsigned(out, c.disturbances);
    Key(out, "noise");
    NamedCounts(out, s.noise, ALIGN_NOISE_KIND_COUNT,
                [](int k) { return AlignNoiseName(static_cast<AlignNoiseKind>(k)); });
    Key(out, "reasons");
    Reasons(out, s.tally);
    Key(out, "realignments");
    PutUnsigned(out, c.realignments);
    Key(out, "verdict");
    Quoted(out, SignalVerdict(c, s.tally, wiring));
    PutChar(out, '}');
    LineDone(out);

    Locomotives(out, s);
    Decoders(out, "accessory_decoders", s.accessory, MM_KIND_ACCESSORY);
    Decoders(out, "function_decoders", s.function, MM_KIND_FUNCTION);
    Turnouts(out, layout);
    PutChar(out, '}');
    LineDone(out);
}
