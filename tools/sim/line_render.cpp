// From the central unit to the delivered characters; see line_render.h.
#include "tools/sim/line_render.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// One character at 38400 bit/s, 6N1: 8 bit times.
constexpr long long CHAR_NS = 8 * 1000000000LL / 38400;
// A 16550 hands its FIFO on at 14 characters, or when none came for 4
// character times.
constexpr int FIFO_TRIGGER = 14;
constexpr long long FIFO_TIMEOUT_NS = 4 * CHAR_NS;
// A silence is rendered in slices, so that spikes in it never fill the wave.
constexpr long long FILL_SLICE_NS = 50000000;
// Where a foreign packet goes: this long after the pair, and the next MM
// packet at least this long after it (the shortest pause after a pair).
constexpr long long FOREIGN_AFTER_NS = 1000000;
constexpr long long FOREIGN_BEFORE_NS = 1700000;

// The UART's characters from the wave written so far, into `raw`.
void Feed(SimLine* line, UartChar* raw, int* rawCount) {
    *rawCount +=
        UartFeed(&line->uart, &line->wave, raw + *rawCount, SIM_LINE_MAX_CHARS - *rawCount);
    LineWaveRestart(&line->wave);
}

void FeedIfFull(SimLine* line, UartChar* raw, int* rawCount) {
    if (line->wave.count > LINE_MAX_SEGMENTS - LINE_SEGMENTS_PER_SIGNAL) Feed(line, raw, rawCount);
}

// The pause level (and any spikes in it) up to `ns`.
void Pause(SimLine* line, long long ns, UartChar* raw, int* rawCount) {
    while (line->wave.endNs < ns) {
        const long long step =
            ns - line->wave.endNs > FILL_SLICE_NS ? line->wave.endNs + FILL_SLICE_NS : ns;
        LineHold(&line->wave, step);
        FeedIfFull(line, raw, rawCount);
        if (step < ns) Feed(line, raw, rawCount);
    }
}

// One copy of the packet on the track from `startNs`; its nominal end.
long long RenderCopy(SimLine* line, const SimPacket& packet, long long startNs) {
    const long long bitNs =
        line->options.centralBitNs ? line->options.centralBitNs : LINE_MM_LOCO_BIT_NS;
    if (packet.kind != SIM_PACKET_ACCESSORY)
        return LineMmPacket(&line->wave, packet.trits, startNs, bitNs);
    if (line->options.accessoryWaveform)
        return LineMmPacket(&line->wave, packet.trits, startNs, bitNs / 2);
    return LineUartChars(&line->wave, packet.chars, packet.count, startNs);
}

// A DCC packet or an mfx-like burst from `startNs`, when one is due; its end.
long long RenderForeign(SimLine* line, long long startNs) {
    SimRandom* random = &line->foreignRandom;
    const SimLineOptions& o = line->options;
    if (o.dccRate > 0 && SimRandomUnit(random) < o.dccRate) {
        // A speed packet to a short address: address, 01DCSSSS.
        const uint8_t bytes[2] = {static_cast<uint8_t>(1 + SimRandomBelow(random, 127)),
                                  static_cast<uint8_t>(0x40 | SimRandomBelow(random, 64))};
        return LineDccPacket(&line->wave, bytes, 2, startNs);
    }
    if (o.mfxRate > 0 && SimRandomUnit(random) < o.mfxRate) {
        uint8_t bits[80];
        const int count = 40 + static_cast<int>(SimRandomBelow(random, 41));
        for (int i = 0; i < count; i++) bits[i] = static_cast<uint8_t>(SimRandomBelow(random, 2));
        return LineMfxBurst(&line->wave, bits, count, startNs);
    }
    return -1;
}

// The characters of both copies as the encoder makes them.
int DirectChars(const SimPacket& packet, const long long copyNs[2], UartChar* raw) {
    int n = 0;
    for (int copy = 0; copy < 2; copy++)
        for (int i = 0; i < packet.count; i++)
            raw[n++] = {copyNs[copy] + (i + 1) * CHAR_NS, packet.chars[i], 0};
    return n;
}

// Lost, changed and spurious characters, from `raw` into the burst; the
// faults go to the copy whose span the character is in.
void DamageChars(SimLine* line, const UartChar* raw, int rawCount, long long copy2Ns,
                 SimLineBurst* burst) {
    const SimLineOptions& o = line->options;
    SimRandom* random = &line->faultRandom;
    unsigned* faults = burst->truth.faults;
    auto add = [&](long long ns, uint8_t value, uint8_t flags) {
        if (burst->count == SIM_LINE_MAX_CHARS) {
            line->lost++;
            return;
        }
        burst->chars[burst->count++] = {ns / 1000, 0, value, flags};
    };
    for (int i = 0; i < rawCount; i++) {
        const int copy = raw[i].ns >= copy2Ns ? 1 : 0;
        if (o.insertRate > 0 && SimRandomUnit(random) < o.insertRate) {
            // Half a character before: between two characters, or in a gap.
            const long long at = raw[i].ns - CHAR_NS / 2;
            faults[at >= copy2Ns ? 1 : 0] |= SIM_FAULT_INSERT;
            add(at, static_cast<uint8_t>(SimRandomBelow(random, 64)), SIM_CHAR_INSERTED);
        }
        if (o.dropRate > 0 && SimRandomUnit(random) < o.dropRate) {
            faults[copy] |= SIM_FAULT_DROP;
            continue;
        }
        uint8_t value = raw[i].value;
        uint8_t flags = raw[i].flags;
        if (o.glitchRate > 0 && SimRandomUnit(random) < o.glitchRate) {
            value ^= static_cast<uint8_t>(1u << (SimRandomNext(random) % 6));
            flags |= SIM_CHAR_GLITCHED;
            faults[copy] |= SIM_FAULT_GLITCH;
        }
        add(raw[i].ns, value, flags);
    }
}

// Each copy's characters, and what they show against the clean ones.
void Judge(SimLineBurst* burst, long long copy2Us) {
    SimTruth& t = burst->truth;
    int split = 0;
    while (split < burst->count && burst->chars[split].timeUs < copy2Us) split++;
    t.first[0] = 0;
    t.count[0] = split;
    t.first[1] = split;
    t.count[1] = burst->count - split;
    for (int copy = 0; copy < 2; copy++) {
        const SimLineChar* chars = burst->chars + t.first[copy];
        for (int i = 0; i < t.count[copy]; i++)
            if (chars[i].flags & (SIM_CHAR_FRAMING | SIM_CHAR_BREAK))
                t.faults[copy] |= SIM_FAULT_FRAMING;
        if (t.count[copy] != t.cleanCount) {
            t.faults[copy] |= SIM_FAULT_COUNT;
            continue;
        }
        for (int i = 0; i < t.count[copy]; i++)
            if ((chars[i].value & t.mask) != (t.clean[i] & t.mask))
                t.faults[copy] |= SIM_FAULT_CHARS;
    }
    t.touched = (t.faults[0] | t.faults[1]) != 0;
}

// When each character is written: see line_render.h.
void WriteTimes(SimLineBurst* burst, bool fifo, const long long copyNs[2]) {
    const SimTruth& t = burst->truth;
    for (int copy = 0; copy < 2; copy++) {
        SimLineChar* chars = burst->chars + t.first[copy];
        const int count = t.count[copy];
        for (int first = 0; first < count;) {
            int last = first;
            while (fifo && last + 1 < count && last + 1 - first < FIFO_TRIGGER &&
                   (chars[last + 1].timeUs - chars[last].timeUs) * 1000 <= FIFO_TIMEOUT_NS)
                last++;
            if (!fifo) last = count - 1;
            const long long at = fifo ? chars[last].timeUs * 1000 : copyNs[copy];
            for (int i = first; i <= last; i++) chars[i].writeNs = at;
            first = last + 1;
        }
    }
}

// Line time of a time of the central unit's, whose clock may run off.
long long CentralNs(const SimLineOptions& o, long long us) {
    if (o.centralBitNs == 0) return us * 1000;
    return us * o.centralBitNs * 1000 / LINE_MM_LOCO_BIT_NS;
}

}  // namespace

void SimLineInit(SimLine* line, const SimLineOptions& options) {
    line->options = options;
    LineWaveInit(&line->wave, options.jitterNs, options.spikesPerSecond, options.seed);
    line->wave.asymmetryNs = options.asymmetryNs;
    line->wave.markHigh = options.inverted;
    line->wave.edgeJitter = options.edgeJitter;
    UartInit(&line->uart, options.inverted);
    line->uart.clockPpm = options.uartClockPpm;
    line->uart.majority = options.uartMajority;
    line->faultRandom = {options.seed};
    line->foreignRandom = {options.seed ^ 0x3C6EF372FE94F82BULL};
    line->aheadNs = 0;
    line->lost = 0;
}

bool SimLineNext(SimLine* line, SimCentral* central, SimLineBurst* burst) {
    SimBurst next;
    if (!SimCentralNext(central, &next)) return false;
    const SimPacket& packet = next.packet;
    const SimLineOptions& o = line->options;
    const bool accessory = packet.kind == SIM_PACKET_ACCESSORY;

    SimTruth& t = burst->truth;
    t = {};
    t.kind = packet.kind;
    std::memcpy(t.text, packet.text, sizeof t.text);
    std::memcpy(t.clean, packet.chars, sizeof t.clean);
    t.cleanCount = packet.count;
    t.mask = o.line && accessory && o.accessoryWaveform ? 0x33 : 0x3F;
    const long long copyNs[2] = {CentralNs(o, next.startUs[0]) + line->aheadNs,
                                 CentralNs(o, next.startUs[1]) + line->aheadNs};
    long long endNs = CentralNs(o, next.endUs) + line->aheadNs;
    t.startUs = copyNs[0] / 1000;
    t.copyStartUs[0] = copyNs[0] / 1000;
    t.copyStartUs[1] = copyNs[1] / 1000;
    burst->count = 0;

    UartChar* raw = line->raw;
    int rawCount = 0;
    if (!o.line) {
        const long long packetNs = packet.count * CHAR_NS;
        t.endUs = (copyNs[1] + packetNs) / 1000;
        rawCount = DirectChars(packet, copyNs, raw);
    } else {
        LineWave* wave = &line->wave;
        // Up to the first edge of copy 1, however early the jitter (and,
        // wired inverted, the interface) puts it.
        const long long early =
            o.jitterNs + 1 + (o.inverted && o.asymmetryNs < 0 ? -o.asymmetryNs : 0);
        const long long spikes0 = wave->spikeTotal;
        Pause(line, copyNs[0] - early, raw, &rawCount);
        RenderCopy(line, packet, copyNs[0]);
        LineHold(wave, copyNs[1] - early);
        const long long spikes1 = wave->spikeTotal;
        FeedIfFull(line, raw, &rawCount);
        const long long end2 = RenderCopy(line, packet, copyNs[1]);
        t.endUs = end2 / 1000;
        FeedIfFull(line, raw, &rawCount);
        const long long foreignEnd = RenderForeign(line, end2 + FOREIGN_AFTER_NS);
        if (foreignEnd >= 0) {
            t.faults[1] |= SIM_FAULT_FOREIGN;
            if (foreignEnd + FOREIGN_BEFORE_NS > endNs) {
                line->aheadNs += foreignEnd + FOREIGN_BEFORE_NS - endNs;
                endNs = foreignEnd + FOREIGN_BEFORE_NS;
            }
        }
        Pause(line, endNs - early, raw, &rawCount);
        Feed(line, raw, &rawCount);
        if (spikes1 > spikes0) t.faults[0] |= SIM_FAULT_SPIKE;
        if (wave->spikeTotal > spikes1) t.faults[1] |= SIM_FAULT_SPIKE;
    }
    DamageChars(line, raw, rawCount, copyNs[1], burst);
    Judge(burst, copyNs[1] / 1000);
    WriteTimes(burst, o.line, copyNs);
    return true;
}

void SimFaultNames(unsigned faults, char* text, size_t size) {
    static const char* const names[] = {"spike",  "foreign", "drop",  "glitch",
                                        "insert", "framing", "count", "chars"};
    size_t used = 0;
    text[0] = '\0';
    for (unsigned bit = 0; bit < sizeof names / sizeof names[0]; bit++) {
        if (!(faults & (1u << bit))) continue;
        const size_t length = std::strlen(names[bit]) + (used ? 1 : 0);
        if (used + length >= size) break;  // whole words only
        std::snprintf(text + used, size - used, "%s%s", used ? "," : "", names[bit]);
        used += length;
    }
}

namespace {
bool Render(const SimScenario* scenario, long long pairGapUs, const SimCentralTiming& timing,
            const SimLineOptions& options, long long durationUs, long long count,
            SimRenderOutput* output) {
    // Large (the wave, the UART's characters, the burst); a test calls this
    // a few times, so the heap is fine here.
    std::unique_ptr<SimCentral> central(new SimCentral);
    std::unique_ptr<SimLine> line(new SimLine);
    std::unique_ptr<SimLineBurst> burst(new SimLineBurst);
    SimCentralInit(central.get(), scenario, pairGapUs);
    SimCentralSetTiming(central.get(), timing);
    SimLineInit(line.get(), options);
    output->charCount = 0;
    output->truthCount = 0;
    for (long long pairs = 0; count < 0 || pairs < count; pairs++) {
        if (!SimLineNext(line.get(), central.get(), burst.get())) break;
        if (durationUs >= 0 && burst->truth.startUs >= durationUs) break;
        if (output->truthCount == output->truthCapacity ||
            output->charCount + burst->count > output->charCapacity)
            return false;
        SimTruth& t = output->truth[output->truthCount++];
        t = burst->truth;
        t.first[0] += static_cast<int>(output->charCount);
        t.first[1] += static_cast<int>(output->charCount);
        std::memcpy(output->chars + output->charCount, burst->chars,
                    burst->count * sizeof burst->chars[0]);
        output->charCount += burst->count;
    }
    return true;
}
}  // namespace

bool SimRenderScenario(const SimScenario* scenario, long long pairGapUs,
                       const SimLineOptions& options, long long durationUs, long long count,
                       SimRenderOutput* output) {
    return Render(scenario, pairGapUs, SimCentralTiming{}, options, durationUs, count, output);
}

bool SimRenderCentral(const SimScenario* scenario, const SimCentralTiming& timing,
                      const SimLineOptions& options, long long durationUs,
                      SimRenderOutput* output) {
    return Render(scenario, 0, timing, options, durationUs, -1, output);
}
