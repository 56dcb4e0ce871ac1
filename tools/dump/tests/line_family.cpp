// The family of lines; see line_family.h.
#include "tools/dump/tests/line_family.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "tools/sim/uart_model.h"

namespace {

// ------------------------------------------------------------ the traffic

int Below(SimRandom* r, int n) {
    return static_cast<int>(SimRandomBelow(r, static_cast<uint64_t>(n)));
}

// The traffic's draws are made one a statement: the operands of a + are
// evaluated in no fixed order (g++ takes them right to left on amd64, left
// to right on arm64), and a seed must give the same scenario on every
// machine.  They go last field first, the order the sweep's baseline and
// docs/decoder-quality.md were measured with.
std::string Loco(int address, bool mm2, SimRandom* r) {
    const bool f0 = Below(r, 2) != 0;
    const bool reverse = mm2 && Below(r, 2) != 0;
    const int speed = Below(r, 15);
    return "loco " + std::to_string(address) + (mm2 ? " mm2" : " mm1") + " speed " +
           std::to_string(speed) + (reverse ? " reverse" : " forward") +
           (f0 ? " f0 on" : " f0 off") + "\n";
}

// A change of a known locomotive: its speed, its direction or a function.
std::string Change(int address, bool mm2, SimRandom* r) {
    const std::string loco = "loco " + std::to_string(address);
    switch (Below(r, mm2 ? 3 : 2)) {
        case 0:
            return loco + " speed " + std::to_string(Below(r, 15)) + "\n";
        case 1:
            return loco + " change\n";
        default: {
            const bool on = Below(r, 2) != 0;
            const int function = 1 + Below(r, 4);
            return loco + " f" + std::to_string(function) + (on ? " on\n" : " off\n");
        }
    }
}

// `count` different addresses 1..`last`.
std::vector<int> Addresses(int count, int last, SimRandom* r) {
    std::set<int> taken;
    std::vector<int> addresses;
    while (static_cast<int>(addresses.size()) < count) {
        const int a = 1 + Below(r, last);
        if (taken.insert(a).second) addresses.push_back(a);
    }
    return addresses;
}

// Locomotives, then every `everyMs` a change of one of them.
std::string Locos(const std::vector<int>& addresses, int mm2Share, int everyMs, SimRandom* r) {
    std::string s;
    std::vector<bool> mm2;
    for (int a : addresses) {
        mm2.push_back(Below(r, 100) < mm2Share);
        s += Loco(a, mm2.back(), r);
    }
    for (long long t = everyMs; t < FAMILY_SECONDS_US / 1000; t += everyMs) {
        const size_t i = static_cast<size_t>(Below(r, static_cast<int>(addresses.size())));
        s += "pause " + std::to_string(everyMs) + "ms\n" + Change(addresses[i], mm2[i], r);
    }
    return s;
}

std::string OneLocoSpeed(SimRandom* r) {
    const int address = 1 + Below(r, 80);
    std::string s =
        "loco " + std::to_string(address) + " mm1 speed " + std::to_string(1 + Below(r, 14)) + "\n";
    for (int i = 0; i < 3; i++)
        s += "pause 5s\nloco " + std::to_string(address) + " speed " +
             std::to_string(1 + Below(r, 14)) + "\n";
    return s;
}

std::string OneLocoRefresh(SimRandom* r) {
    return Locos({1 + Below(r, 255)}, 100, 5000, r);
}

std::string ManyLocos(SimRandom* r) {
    return Locos(Addresses(2 + Below(r, 39), 255, r), 60, 1000, r);
}

std::string MmOneOnly(SimRandom* r) {
    return Locos(Addresses(2 + Below(r, 19), 80, r), 0, 1000, r);
}

// Every packet ends alike: MM2 forward at step 5 with F0 on, no change.
std::string EndAlike(SimRandom*) {
    std::string s;
    for (int a : {1, 12, 34, 78, 80, 81, 200, 255})
        s += "loco " + std::to_string(a) + " mm2 speed 5 forward f0 on\n";
    return s;
}

// Every packet begins alike: addresses with the same first two trits.
std::string BeginAlike(SimRandom* r) {
    std::vector<int> addresses;
    for (int a = 2; a <= 65; a += 9) addresses.push_back(a);
    return Locos(addresses, 100, 2000, r);
}

std::string Turnout(SimRandom* r) {
    const bool on = Below(r, 4) != 0;
    const bool green = Below(r, 2) != 0;
    const int number = 1 + Below(r, 1020);
    return "accessory " + std::to_string(number) + (green ? " green" : " red") +
           (on ? " on\n" : " off\n");
}

// No locomotive: the central sends the idle packet, now and then a turnout.
std::string IdleAndTurnouts(SimRandom* r) {
    std::string s;
    for (int i = 0; i < 6; i++) {
        const std::string turnout = Turnout(r);
        s += "pause " + std::to_string(1000 + Below(r, 2000)) + "ms\n" + turnout;
    }
    return s;
}

// Many locomotives, and every 2 s two dozen turnouts 50 ms apart.
std::string TurnoutsAmongLocos(SimRandom* r) {
    // The locomotives keep their commands: the turnouts are what changes.
    std::string s = Locos(Addresses(20 + Below(r, 21), 255, r), 60, FAMILY_SECONDS_US / 1000, r);
    for (int burst = 0; burst < 8; burst++) {
        s += "pause 2s\n";
        for (int i = 0; i < 24; i++) s += Turnout(r) + "pause 50ms\n";
    }
    return s;
}

// A widely used central's measured gaps, two double packets of each.
constexpr SimCentralTiming REAL_CENTRAL = {1525, 4024, 6025, 2};

// ----------------------------------------------------------------- the line

// One value of a range: a grid point, or strictly between two of them.
double Draw(SimRandom* r, double low, double step, int steps, FamilyHalf half) {
    const int cell = Below(r, half == FAMILY_TUNED ? steps + 1 : steps);
    if (half == FAMILY_TUNED) return low + cell * step;
    return low + (cell + 0.1 + 0.8 * SimRandomUnit(r)) * step;
}

// The UART's characters of a wave already written, the wave then emptied.
void FeedWave(UartModel* uart, LineWave* wave, std::vector<SimLineChar>* out) {
    static UartChar chars[SIM_LINE_MAX_CHARS];
    const int n = UartFeed(uart, wave, chars, SIM_LINE_MAX_CHARS);
    for (int i = 0; i < n; i++)
        out->push_back({chars[i].ns / 1000, chars[i].ns, chars[i].value, 0});
    LineWaveRestart(wave);
}

FamilyRun JudgeRun(const std::vector<SimLineChar>& chars, const std::vector<SimTruth>& truth,
                   const FamilyLine& line, bool fromChange = false) {
    FamilyRun run;
    run.ok = true;
    run.line = line;
    run.phase = FamilyPhase(chars, line);
    const AlignedTrace aligned = AlignTrace(CutIntoTrace(RecordedFrom(chars, run.phase)), false);
    const std::vector<SentPacket> sent = SentPackets(chars, truth, run.phase);
    run.judgement = JudgeShown(sent, aligned);
    if (fromChange) run.fromChange = JudgeFromFirstChange(sent, aligned);
    if (run.judgement.phantoms > 0)
        run.firstPhantom = "at char " + std::to_string(run.judgement.firstPhantomAt) + ", " +
                           CommandText(run.judgement.firstPhantom) + ":" +
                           Context(chars, run.judgement.firstPhantomAt + run.phase);
    return run;
}

// The stored sigrok session: a zip archive whose logic-1-N members hold one
// byte a sample.  Only stored and deflated members are read.
bool ReadZipMember(const std::vector<uint8_t>& zip, const char* name, std::vector<uint8_t>* out) {
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(zip[at] | zip[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    for (size_t at = 0; at + 30 <= zip.size() && le32(at) == 0x04034B50;) {
        const uint32_t method = le16(at + 8), packed = le32(at + 18), size = le32(at + 22);
        const uint32_t nameLength = le16(at + 26), extra = le16(at + 28);
        const size_t data = at + 30 + nameLength + extra;
        if (data + packed > zip.size()) return false;
        const std::string member(zip.begin() + static_cast<long>(at + 30),
                                 zip.begin() + static_cast<long>(at + 30 + nameLength));
        if (member == name) {
            out->resize(size);
            if (method == 0) {
                std::memcpy(out->data(), zip.data() + data, size);
                return true;
            }
            z_stream z{};
            if (method != 8 || inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
            z.next_in = const_cast<Bytef*>(zip.data() + data);
            z.avail_in = packed;
            z.next_out = out->data();
            z.avail_out = size;
            const int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            return rc == Z_STREAM_END && z.total_out == size;
        }
        at = data + packed;
    }
    return false;
}

}  // namespace

const FamilyProfile FAMILY_PROFILES[] = {
    {"one loco, speed only", OneLocoSpeed, {}, true},
    {"one loco, a central's refresh", OneLocoRefresh, REAL_CENTRAL, true},
    {"2 to 40 locos", ManyLocos, {}},
    {"8 locos, packets end alike", EndAlike, {}},
    {"8 locos, packets begin alike", BeginAlike, {}},
    {"idle, turnouts now and then", IdleAndTurnouts, {}},
    {"MM1 only, 2 to 20 locos", MmOneOnly, {}},
    {"turnouts among 20 to 40 locos", TurnoutsAmongLocos, {}},
};
const size_t FAMILY_PROFILE_COUNT = sizeof FAMILY_PROFILES / sizeof FAMILY_PROFILES[0];

size_t FamilyPhase(const std::vector<SimLineChar>& chars, const FamilyLine& line) {
    size_t phase = 0;
    while (phase < chars.size() && chars[phase].timeUs < line.startUs) phase++;
    return phase;
}

std::vector<const LineRow*> FamilyFaultRows() {
    std::vector<const LineRow*> rows;
    for (size_t i = 0; i < LINE_ROW_COUNT; i++)
        if (LINE_ROWS[i].familyFault) rows.push_back(&LINE_ROWS[i]);
    return rows;
}

FamilyLine DrawLine(uint64_t seed, uint64_t row, FamilyHalf half) {
    SimRandom r = {seed * 0x9E3779B97F4A7C15ULL ^ (row + 1) * 0xC2B2AE3D27D4EB4FULL};
    FamilyLine line;
    line.asymmetryNs = static_cast<long long>(Draw(&r, -20000, 5000, 8, half));
    line.majority = Below(&r, 2) == 1;
    line.clockPpm = static_cast<int>(Draw(&r, -30000, 10000, 6, half));
    line.centralBitNs = static_cast<long long>(Draw(&r, 200000, 4000, 4, half));
    line.jitterNs = static_cast<long long>(Draw(&r, 0, 1000, 4, half));
    line.startUs = static_cast<long long>(SimRandomUnit(&r) * 50000);
    return line;
}

std::string FamilyTraffic(const FamilyProfile& profile, uint64_t seed) {
    SimRandom traffic = {seed ^ 0x510E527FADE682D1ULL};
    return profile.scenario(&traffic);
}

FamilyRun RunFamily(const FamilyProfile& profile, const LineRow& faults, uint64_t seed,
                    uint64_t row, FamilyHalf half) {
    const Rendered r = RenderFamily(profile, faults, seed, row, half);
    if (!r.ok) return FamilyRun{};
    return JudgeRun(r.chars, r.truth, DrawLine(seed, row, half), profile.fromChange);
}

Rendered RenderFamily(const FamilyProfile& profile, const LineRow& faults, uint64_t seed,
                      uint64_t row, FamilyHalf half) {
    const FamilyLine line = DrawLine(seed, row, half);
    SimLineOptions options = LineOptions(seed);
    faults.setUp(&options);
    options.asymmetryNs = line.asymmetryNs;
    options.uartMajority = line.majority;
    options.uartClockPpm = line.clockPpm;
    options.centralBitNs = line.centralBitNs;
    options.jitterNs = line.jitterNs;
    options.edgeJitter = true;
    const std::string scenario = FamilyTraffic(profile, seed);
    return Render(scenario.c_str(), options, FAMILY_SECONDS_US, profile.timing);
}

std::vector<uint8_t> LoadRealDcc(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> zip((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    std::vector<uint8_t> levels, part;
    for (int n = 1; ReadZipMember(zip, ("logic-1-" + std::to_string(n)).c_str(), &part); n++)
        for (uint8_t sample : part) levels.push_back(sample & 1);
    return levels;
}

FamilyRun RunRealDcc(const std::vector<uint8_t>& levels, bool inverted, uint64_t seed, uint64_t row,
                     FamilyHalf half) {
    return JudgeRun(RealDccChars(levels, inverted, seed, row, half), {}, DrawLine(seed, row, half));
}

std::vector<SimLineChar> RealDccChars(const std::vector<uint8_t>& levels, bool inverted,
                                      uint64_t seed, uint64_t row, FamilyHalf half) {
    const FamilyLine line = DrawLine(seed, row, half);
    // Large: the wave's segments.
    std::unique_ptr<LineWave> wave(new LineWave);
    LineWaveInit(wave.get(), 0, 0, seed);
    wave->asymmetryNs = line.asymmetryNs;
    wave->markHigh = inverted;
    UartModel uart;
    UartInit(&uart, inverted);
    uart.clockPpm = line.clockPpm;
    uart.majority = line.majority;
    std::vector<SimLineChar> chars;
    for (size_t us = 0; us < levels.size(); us++) {
        LineSetAt(wave.get(), levels[us] != 0, static_cast<int64_t>(us) * LINE_NS_PER_US);
        if (wave->count > LINE_MAX_SEGMENTS - LINE_SEGMENTS_PER_SIGNAL)
            FeedWave(&uart, wave.get(), &chars);
    }
    LineHold(wave.get(), static_cast<int64_t>(levels.size() + 20000) * LINE_NS_PER_US);
    FeedWave(&uart, wave.get(), &chars);
    return chars;
}
