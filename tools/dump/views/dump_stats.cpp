// The statistics of pelitrax-dump; see dump_stats.h.
#include "tools/dump/views/dump_stats.h"

#include <cstdio>
#include <cstring>

#include "tools/dump/dump_report.h"
#include "tools/dump/views/dump_lines.h"

namespace {

const char* OnOff(unsigned on) {
    return on ? "on" : "off";
}

void PrintDecoders(DumpOutput* out, const char* title, const DumpDecoderStats* table,
                   MmRecordKind kind) {
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        if (table[a].commands == 0) continue;
        if (!any) {
            Put(out, title);
            Put(out, "\n  decoder  commands  last\n");
            any = true;
        }
        PutUnsigned(out, static_cast<unsigned>(a), 9);
        PutUnsigned(out, table[a].commands, 10);
        Put(out, "  ");
        MmDecoded last = table[a].last;
        last.kind = kind;
        PutTextBody(out, last, 0);
        LineDone(out);
    }
}

void PrintLocos(DumpOutput* out, const DumpStats& s) {
    bool any = false;
    for (int a = 0; a < MM_ADDRESS_COUNT; a++) {
        const DumpLocoStats& loco = s.loco[a];
        if (loco.commands == 0) continue;
        if (!any) {
            Put(out,
                "locomotives\n  address  commands  format  speed  direction  F0   F1   F2   F3   "
                "F4\n");
            any = true;
        }
        PutUnsigned(out, static_cast<unsigned>(a), 9);
        PutUnsigned(out, loco.commands, 10);
        Put(out, "  ");
        PutPadded(out, loco.format == MM_FORMAT_MM2 ? "MM2" : "MM1", 8);
        if (!loco.speedKnown) {
            PutPadded(out, "-", 7);
        } else if (loco.speed == 0) {
            PutPadded(out, "stop", 7);
        } else {
            char step[8];
            std::snprintf(step, sizeof step, "%d", loco.speed);
            PutPadded(out, step, 7);
        }
        PutPadded(out, loco.direction == MM_DIR_NONE ? "-" : MmDirectionName(loco.direction), 11);
        PutPadded(out, !(loco.functionsKnown & 0x10) ? "-" : OnOff(loco.f0), 5);
        for (int f = 0; f < 4; f++)
            PutPadded(out,
                      !(loco.functionsKnown >> f & 1) ? "-" : OnOff(loco.functionState >> f & 1),
                      f == 3 ? 0 : 5);
        LineDone(out);
    }
}

// Per mille of `part` in `whole`, as "98.7".
void PutShare(DumpOutput* out, uint64_t part, uint64_t whole) {
    const uint64_t permille = whole == 0 ? 0 : part * 1000 / whole;
    PutUnsigned(out, permille / 10);
    PutChar(out, '.');
    PutChar(out, static_cast<char>('0' + permille % 10));
}

}  // namespace

const char* SignalVerdict(const AlignCounts& c, const NoiseTally& noise, const char* wiring) {
    if (c.chars == 0) return "no signal recorded";
    if (wiring != nullptr) return wiring;
    // Wired the other way round, our line model gives such steps at a third
    // of the characters shown of foreign signals (10 in 36 for turnouts);
    // its DCC and mfx none in 33 000, the real DCC captures none.
    if (c.packetChars * 2 < c.chars && noise.pulseSteps * 8 >= noise.foreignShown &&
        noise.pulseSteps >= 4)
        return "wiring looks inverted: swap the interface's two track wires";
    const uint64_t foreign = noise.chars[ALIGN_NOISE_FOREIGN];
    const uint64_t motorola = c.chars > foreign ? c.chars - foreign : 0;
    // Less than one Motorola character in ten: too few for any packet.
    if (motorola * 10 < c.chars) return "no Motorola signal: only another protocol (DCC, mfx)";
    // What the decoder still held when the trace ended is cut off, not
    // disturbed: where it is most of the signal, nothing is known of the line.
    const uint64_t cut = noise.reasonChars[ALIGN_REASON_CUT];
    if (cut * 2 >= motorola)
        return "undecided: the trace ended before the decoder proved where packets begin; a "
               "longer recording settles it";
    const uint64_t permille = c.packetChars * 1000 / (motorola - cut);
    if (foreign * 100 >= c.chars) {
        if (permille >= 990)
            return "good: clean Motorola packets, with another protocol between (DCC, mfx)";
        if (permille >= 900)
            return "fair: a disturbance now and then, with another protocol between (DCC, mfx); "
                   "the decoded commands stand";
        if (permille >= 500)
            return "poor: many disturbances besides another protocol (DCC, mfx); check the "
                   "interface, wiring and booster";
        return "no usable Motorola signal: another protocol (DCC, mfx) and many disturbances";
    }
    if (permille >= 990) return "good: the line carries clean Motorola packets";
    if (permille >= 900) return "fair: a disturbance now and then; the decoded commands stand";
    if (permille >= 500) return "poor: many disturbances; check the interface, wiring and booster";
    return "no usable Motorola signal: too many disturbances; check the interface, wiring and "
           "booster";
}

namespace {

// Per reason why characters are noise, its events and their characters;
// nothing where the trace held no noise.
void PrintReasons(DumpOutput* out, const NoiseTally& tally) {
    bool any = false;
    for (int r = 0; r < ALIGN_REASON_COUNT; r++) any = any || tally.reasonEvents[r] > 0;
    if (!any) return;
    Put(out, "  noise by reason            events  characters");
    LineDone(out);
    for (int r = 0; r < ALIGN_REASON_COUNT; r++) {
        if (tally.reasonEvents[r] == 0) continue;
        Put(out, "    ");
        PutPadded(out, AlignReasonName(static_cast<AlignNoiseReason>(r)), 22);
        PutUnsigned(out, tally.reasonEvents[r], 8);
        PutUnsigned(out, tally.reasonChars[r], 12);
        LineDone(out);
    }
}

void PrintQuality(DumpOutput* out, const DumpStats& s, const AlignCounts& c, const char* wiring) {
    Put(out, "signal quality\n  characters       ");
    PutUnsigned(out, c.chars);
    Put(out, ", ");
    PutShare(out, c.packetChars, c.chars);
    Put(out, " % in decoded packets");
    LineDone(out);
    Put(out, "  disturbances     ");
    PutUnsigned(out, c.disturbances);
    bool first = true;
    for (int k = 0; k < ALIGN_NOISE_KIND_COUNT; k++) {
        if (s.noise[k] == 0) continue;
        Put(out, first ? " (" : ", ");
        first = false;
        Put(out, AlignNoiseName(static_cast<AlignNoiseKind>(k)));
        PutChar(out, ' ');
        PutUnsigned(out, s.noise[k]);
    }
    if (!first) PutChar(out, ')');
    LineDone(out);
    PrintReasons(out, s.tally);
    Put(out, "  realignments     ");
    PutUnsigned(out, c.realignments);
    LineDone(out);
    Put(out, "  verdict          ");
    Put(out, SignalVerdict(c, s.tally, wiring));
    LineDone(out);
}

}  // namespace

void StartStats(DumpStats* stats) {
    std::memset(stats, 0, sizeof *stats);
}

void CountCommand(DumpStats* s, const MmDecoded& d) {
    s->commands++;
    s->kinds[d.kind]++;
    s->unclear += d.unclear;
    if (d.kind == MM_KIND_LOCO) {
        DumpLocoStats& loco = s->loco[d.address];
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
        DumpDecoderStats& decoder =
            (d.kind == MM_KIND_ACCESSORY ? s->accessory : s->function)[d.address];
        decoder.commands++;
        decoder.last = d;
    }
}

void TallyNoise(NoiseTally* tally, const AlignNoise& noise) {
    tally->events[noise.kind]++;
    tally->chars[noise.kind] += noise.count;
    tally->reasonEvents[noise.reason]++;
    tally->reasonChars[noise.reason] += noise.count;
    if (noise.kind != ALIGN_NOISE_FOREIGN) return;
    const uint32_t shown = noise.count < ALIGN_NOISE_SHOWN ? noise.count : ALIGN_NOISE_SHOWN;
    tally->foreignShown += shown;
    for (uint32_t i = 1; i < shown; i++) {
        const uint8_t c = noise.chars[i - 1];
        tally->pulseSteps += c != 0 && c <= 0x10 && (c & (c - 1)) == 0 && noise.chars[i] == c << 1;
    }
}

void CountNoise(DumpStats* s, const AlignNoise& noise) {
    s->kinds[MM_KIND_NOISE]++;
    s->noise[noise.kind]++;
    s->unclear += noise.unclear;
}

bool WiringLooksInverted(const AlignCounts& plain, const AlignCounts& inverted) {
    if (inverted.chars == 0 || plain.chars == 0) return false;
    // Shares in per mille: the complemented reading at least fair (900) and
    // at least 150 per mille better than the plain one.  Complemented, a
    // locomotive packet is another valid one, so even the wrong reading of
    // locomotive traffic decodes about 70 %, and the rotations of a stream
    // that repeats a few packets, where the plain reading proves no
    // alignment, up to 87 %; the turnouts, MM2 data that names nothing and
    // foreign characters make the difference.
    const uint64_t p = plain.packetChars * 1000 / plain.chars;
    const uint64_t i = inverted.packetChars * 1000 / inverted.chars;
    return i >= 900 && i >= p + 150;
}

void PrintStats(DumpOutput* out, const DumpStats& s, const AlignCounts& counts, const char* wiring,
                const LayoutState& layout) {
    char start[DUMP_TIME_TEXT];
    if (s.headerValid && FormatStartTime(s.start, ' ', start)) {
        Put(out, "recording started  ");
        Put(out, start);
        LineDone(out);
    }
    Put(out, "records            ");
    PutUnsigned(out, s.records);
    if (s.records > 0) {
        const uint32_t span = s.lastTime - s.firstTime;
        Put(out, " from ");
        PutSeconds(out, s.firstTime, 0);
        Put(out, " to ");
        PutSeconds(out, s.lastTime, 0);
        Put(out, " s");
        if (span > 0) {
            Put(out, ", ");
            PutUnsigned(out, s.records * 1000 / span);
            Put(out, " per second");
        }
    }
    LineDone(out);
    if (s.records > 1) {
        Put(out, "longest gap        ");
        PutUnsigned(out, s.longestGap);
        Put(out, " ms, ending at ");
        PutSeconds(out, s.gapEnd, 0);
        Put(out, " s");
        LineDone(out);
    }
    Put(out, "commands           ");
    PutUnsigned(out, s.commands);
    LineDone(out);
    for (int k = 0; k < MM_KIND_COUNT; k++) {
        // Records of these kinds are only shown with --all.
        if ((k == MM_KIND_INVALID || k == MM_KIND_PARTIAL) && s.kinds[k] == 0) continue;
        Put(out, "  ");
        PutPadded(out, MmKindName(static_cast<MmRecordKind>(k)), 17);
        PutUnsigned(out, s.kinds[k]);
        LineDone(out);
    }
    Put(out, "mismatches         ");
    PutUnsigned(out, s.noise[ALIGN_NOISE_MISMATCH]);
    LineDone(out);
    Put(out, "unclear characters ");
    PutUnsigned(out, s.unclear);
    LineDone(out);
    PrintQuality(out, s, counts, wiring);
    PrintLocos(out, s);
    PrintDecoders(out, "accessory decoders", s.accessory, MM_KIND_ACCESSORY);
    PrintDecoders(out, "function decoders", s.function, MM_KIND_FUNCTION);
    PrintTurnouts(out, layout);
}
