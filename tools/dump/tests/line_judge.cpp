// The judge of a decoder on the line model; see line_judge.h.
#include "tools/dump/tests/line_judge.h"

#include <algorithm>
#include <cstdio>

namespace {

// The faults a run injects; a framing error, a count or characters off are
// what the UART made of the line, judged by the alphabet instead.
constexpr unsigned INJECTED =
    SIM_FAULT_SPIKE | SIM_FAULT_FOREIGN | SIM_FAULT_DROP | SIM_FAULT_GLITCH | SIM_FAULT_INSERT;

// What the UART delivers for each clean character under each mask.
struct Alphabet {
    uint32_t seen[2][64][64];  // [mask is 0x33][clean][delivered, masked]
    int8_t of[2][64];          // the most frequent, -1 none
    bool distinct[2];          // no two clean characters share it
};

int MaskIndex(uint8_t mask) {
    return mask == 0x33 ? 1 : 0;
}

uint64_t CleanCommand(const SimTruth& t) {
    uint8_t record[MM_RECORD_CHARS];
    // One locomotive copy is a record; two accessory copies make one.
    for (size_t i = 0; i < MM_RECORD_CHARS; i++)
        record[i] = t.clean[static_cast<int>(i) % t.cleanCount];
    MmDecoded decoded;
    MmDecodeRecord(record, MM_RECORD_CHARS, false, &decoded);
    return CommandKey(decoded);
}

void Learn(Alphabet* a, const std::vector<SimLineChar>& chars, const std::vector<SimTruth>& truth) {
    std::fill_n(&a->seen[0][0][0], 2 * 64 * 64, 0u);
    for (const SimTruth& t : truth) {
        if ((t.faults[0] | t.faults[1]) & INJECTED) continue;
        const int m = MaskIndex(t.mask);
        for (int copy = 0; copy < 2; copy++) {
            if (t.count[copy] != t.cleanCount) continue;
            for (int i = 0; i < t.cleanCount; i++)
                a->seen[m][t.clean[i] & 0x3F][chars[t.first[copy] + i].value & t.mask]++;
        }
    }
    for (int m = 0; m < 2; m++) {
        bool used[64] = {};
        a->distinct[m] = true;
        for (int clean = 0; clean < 64; clean++) {
            a->of[m][clean] = -1;
            uint32_t best = 0;
            for (int c = 0; c < 64; c++)
                if (a->seen[m][clean][c] > best) {
                    best = a->seen[m][clean][c];
                    a->of[m][clean] = static_cast<int8_t>(c);
                }
            if (a->of[m][clean] < 0) continue;
            if (used[a->of[m][clean]]) a->distinct[m] = false;
            used[a->of[m][clean]] = true;
        }
    }
}

bool InAlphabet(const Alphabet& a, const std::vector<SimLineChar>& chars, const SimTruth& t) {
    const int m = MaskIndex(t.mask);
    if (!a.distinct[m]) return false;
    for (int copy = 0; copy < 2; copy++) {
        if (t.count[copy] != t.cleanCount) return false;
        for (int i = 0; i < t.cleanCount; i++)
            if ((chars[t.first[copy] + i].value & t.mask) != a.of[m][t.clean[i] & 0x3F])
                return false;
    }
    return true;
}

}  // namespace

uint64_t CommandKey(const MmDecoded& d) {
    return static_cast<uint64_t>(d.kind) << 56 | static_cast<uint64_t>(d.format) << 48 |
           static_cast<uint64_t>(d.address) << 40 | static_cast<uint64_t>(d.f0 & 0xFF) << 32 |
           static_cast<uint64_t>(d.speed & 0xFF) << 24 | static_cast<uint64_t>(d.direction) << 16 |
           static_cast<uint64_t>(d.functionMask & 0x0F) << 12 |
           static_cast<uint64_t>(d.functionState & 0x0F) << 8 |
           static_cast<uint64_t>(d.output & 0x0F) << 4 | (d.on & 1);
}

std::vector<SentPacket> SentPackets(const std::vector<SimLineChar>& chars,
                                    const std::vector<SimTruth>& truth, size_t phase) {
    static Alphabet alphabet;  // 32 kB of counts: not on the stack
    Learn(&alphabet, chars, truth);
    std::vector<SentPacket> sent;
    sent.reserve(truth.size());
    for (size_t i = 0; i < truth.size(); i++) {
        const SimTruth& t = truth[i];
        const uint64_t first = static_cast<uint64_t>(t.first[0]);
        const uint64_t end = static_cast<uint64_t>(t.first[1]) + static_cast<uint64_t>(t.count[1]);
        if (end <= phase || end == first) continue;  // not recorded, or nothing on the line
        SentPacket s;
        s.truth = i;
        s.first = first > phase ? first - phase : 0;
        s.end = end - phase;
        s.command = CleanCommand(t);
        s.untouched = first >= phase && ((t.faults[0] | t.faults[1]) & INJECTED) == 0;
        s.clean = s.untouched && InAlphabet(alphabet, chars, t);
        sent.push_back(s);
    }
    return sent;
}

std::vector<LineChar> RecordedFrom(const std::vector<SimLineChar>& chars, size_t phase) {
    // The recorder started between the character before and this one.
    const double startUs =
        phase > 0 && phase <= chars.size() ? static_cast<double>(chars[phase - 1].timeUs) + 1 : 0;
    std::vector<LineChar> stream;
    stream.reserve(chars.size() - std::min(phase, chars.size()));
    for (size_t i = phase; i < chars.size(); i++)
        stream.push_back({chars[i].value, static_cast<double>(chars[i].timeUs) - startUs});
    return stream;
}

Judgement JudgeShown(const std::vector<SentPacket>& sent, const AlignedTrace& aligned) {
    Judgement j;
    std::vector<bool>& shownAt = j.shownAt;
    shownAt.assign(sent.size(), false);
    for (const AlignedPacket& p : aligned.packets) {
        j.shown++;
        const uint64_t end = p.index + p.chars.size();
        // The double packets whose spans it overlaps, from the one that
        // holds its first character on: it was shown where one of them
        // carried its command and holds at least half its characters (a
        // double packet read across two of one command, copy 2 and copy 1,
        // is that command there).
        auto s =
            std::upper_bound(sent.begin(), sent.end(), p.index,
                             [](uint64_t index, const SentPacket& x) { return index < x.first; });
        if (s != sent.begin()) s--;
        const uint64_t command = CommandKey(p.decoded);
        size_t at = sent.size();
        for (; s != sent.end() && s->first < end; s++) {
            if (s->end <= p.index || s->command != command) continue;
            const uint64_t overlap = std::min(end, s->end) - std::max(p.index, s->first);
            if (2 * overlap >= p.chars.size()) at = static_cast<size_t>(s - sent.begin());
        }
        if (at < sent.size()) {
            shownAt[at] = true;
            continue;
        }
        if (j.phantoms++ == 0) {
            j.firstPhantomAt = p.index;
            j.firstPhantom = p.decoded;
        }
    }
    for (size_t i = 0; i < sent.size(); i++) {
        j.untouched += sent[i].untouched;
        j.clean += sent[i].clean;
        j.cleanShown += sent[i].clean && shownAt[i];
    }
    return j;
}

Judgement JudgeFromFirstChange(const std::vector<SentPacket>& sent, const AlignedTrace& aligned) {
    size_t change = 1;
    while (change < sent.size() && sent[change].command == sent[change - 1].command) change++;
    if (change >= sent.size()) return Judgement{};
    const std::vector<SentPacket> after(sent.begin() + static_cast<long>(change), sent.end());
    AlignedTrace later;
    for (const AlignedPacket& p : aligned.packets)
        if (p.index >= after.front().first) later.packets.push_back(p);
    return JudgeShown(after, later);
}

std::string CommandText(const MmDecoded& d) {
    char text[96];
    if (d.kind == MM_KIND_ACCESSORY)
        std::snprintf(text, sizeof text, "accessory %d output %d %s", d.accessory, d.output,
                      d.on ? "on" : "off");
    else
        std::snprintf(text, sizeof text, "%s %d mm%d f0 %d speed %d direction %d functions %x/%x",
                      MmKindName(d.kind), d.address, d.format == MM_FORMAT_MM1 ? 1 : 2, d.f0,
                      d.speed, d.direction, d.functionMask, d.functionState);
    return text;
}
