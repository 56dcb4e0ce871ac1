// The Value Change Dump: a dump that parses (header, variables, strictly
// increasing times), a wire whose pulses have the widths the UART
// characters stand for, and buses that change where their record starts.
#include "tools/dump/views/dump_vcd.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/dump/tests/decoded_commands.h"

namespace {

std::string Dump;
void Collect(void*, const char* text, size_t length) {
    Dump.append(text, length);
}

constexpr double BIT_US = 1e6 / 38400;  // one UART bit

struct Parsed {
    bool headerOk = false;
    std::vector<std::string> vars;
    bool timesIncrease = true;
    std::vector<std::pair<uint64_t, int>> wire;  // time, level
    struct BitChange {
        uint64_t time;
        int bit;    // 0..7 address, 8..11 speed, 12..13 kind
        int value;  // 0, 1, -1 for x
    };
    std::vector<BitChange> bits;
};

// A bus's value at `time` from its bits: -1 when a bit is x.
int BusAt(const Parsed& p, uint64_t time, int first, int count) {
    int bits[VCD_BUS_BITS];
    for (int& b : bits) b = -1;
    for (const Parsed::BitChange& c : p.bits)
        if (c.time <= time) bits[c.bit] = c.value;
    int value = 0;
    for (int b = count - 1; b >= 0; b--) {
        if (bits[first + b] < 0) return -1;
        value = value * 2 + bits[first + b];
    }
    return value;
}

Parsed Parse(const std::string& text) {
    Parsed p;
    std::istringstream in(text);
    std::string line;
    bool definitions = true, timeSeen = false;
    uint64_t now = 0;
    while (std::getline(in, line)) {
        if (definitions) {
            if (line.rfind("$var ", 0) == 0) p.vars.push_back(line);
            if (line == "$timescale 1us $end") p.headerOk = true;
            if (line == "$enddefinitions $end") definitions = false;
            continue;
        }
        if (line.empty() || line[0] == '$') continue;
        if (line[0] == '#') {
            const uint64_t t = std::stoull(line.substr(1));
            if (timeSeen && t <= now) p.timesIncrease = false;
            now = t;
            timeSeen = true;
        } else if (line == "0!" || line == "1!") {
            p.wire.push_back({now, line[0] - '0'});
        } else if (line.size() == 2 && line[1] >= '"' && line[1] < '"' + VCD_BUS_BITS) {
            p.bits.push_back({now, line[1] - '"', line[0] == 'x' ? -1 : line[0] - '0'});
        }
    }
    return p;
}

// The widths of the high pulses, in UART bits.
std::vector<double> Pulses(const Parsed& p) {
    std::vector<double> widths;
    for (size_t i = 0; i + 1 < p.wire.size(); i++)
        if (p.wire[i].second == 1 && p.wire[i + 1].second == 0)
            widths.push_back((p.wire[i + 1].first - p.wire[i].first) / BIT_US);
    return widths;
}

TEST(Vcd, WireRebuildsThePulsesOfEachCharacter) {
    // Character, and the high pulses it stands for, in UART bits (26.04 µs).
    struct Case {
        uint8_t c;
        std::vector<double> pulses;
    } cases[] = {
        {0x3F, {1}},     // locomotive 0 bit: 26 µs
        {0x00, {7}},     // locomotive 1 bit: 182 µs
        {0x37, {1, 1}},  // accessory L: two short pulses
        {0x04, {3, 3}},  // accessory H: two long ones
        {0x34, {3, 1}},  // accessory O: long, short
        {0x7F, {1}},     // a bit above the six data bits is no signal
    };
    for (const Case& c : cases) {
        Dump.clear();
        VcdWriter w;
        VcdBegin(&w, Collect, nullptr, "2000-03-02 14:30:00", false);
        const uint8_t record[3] = {c.c, c.c, c.c};
        VcdRecord(&w, 100, record, 3);
        VcdEnd(&w);
        const Parsed p = Parse(Dump);
        ASSERT_TRUE(p.headerOk) << Dump;
        EXPECT_TRUE(p.timesIncrease);
        std::vector<double> expected;
        for (int i = 0; i < 3; i++)
            expected.insert(expected.end(), c.pulses.begin(), c.pulses.end());
        const std::vector<double> widths = Pulses(p);
        ASSERT_EQ(widths.size(), expected.size()) << "character " << int(c.c);
        for (size_t i = 0; i < widths.size(); i++)
            EXPECT_NEAR(widths[i], expected[i], 1.01 / BIT_US)
                << "character " << int(c.c) << " pulse " << i;
        // The record ends at its stamp (100 ms): its first character began
        // 3 x 8 UART bits before.
        ASSERT_GE(p.wire.size(), 2u);
        EXPECT_NEAR(static_cast<double>(p.wire[1].first), 100e3 - 24 * BIT_US, 1);
    }
}

TEST(Vcd, RecordsAtTheirStampsBusesAtTheirRecordsTimesIncrease) {
    Dump.clear();
    VcdWriter w;
    VcdBegin(&w, Collect, nullptr, nullptr, false);
    uint8_t loco[18];
    for (int i = 0; i < 18; i++) loco[i] = i % 3 ? 0x3F : 0x00;
    const MmDecoded packet = decoded::Speed(34, 7, MM_FORWARD);
    // Two records 1 ms apart by their stamps: the second cannot begin
    // before the first has ended (3.75 ms of signal each).
    VcdRecord(&w, 10, loco, 18);
    VcdRecord(&w, 11, loco, 18);
    VcdPacket(&w, 10, &packet);  // reported a record late: lands on its own
    VcdRecord(&w, 30, loco, 5);
    VcdPacket(&w, 30, nullptr);  // noise
    const MmDecoded turnout = decoded::Accessory(5, true, true);
    VcdRecord(&w, 50, loco, 18);
    VcdPacket(&w, 50, &turnout);
    VcdEnd(&w);

    const Parsed p = Parse(Dump);
    EXPECT_TRUE(p.headerOk);
    // The wire, then the buses bit by bit.
    ASSERT_EQ(p.vars.size(), 15u);
    EXPECT_EQ(p.vars[0], "$var wire 1 ! track $end");
    EXPECT_EQ(p.vars[1], "$var wire 1 \" address [0] $end");
    EXPECT_EQ(p.vars[8], "$var wire 1 ) address [7] $end");
    EXPECT_EQ(p.vars[9], "$var wire 1 * speed [0] $end");
    EXPECT_EQ(p.vars[12], "$var wire 1 - speed [3] $end");
    EXPECT_EQ(p.vars[13], "$var wire 1 . kind [0] $end");
    EXPECT_EQ(p.vars[14], "$var wire 1 / kind [1] $end");
    EXPECT_TRUE(p.timesIncrease) << Dump;

    const double recordUs = 18 * 8 * BIT_US;
    const double firstStart = 10e3 - recordUs;
    ASSERT_GE(p.wire.size(), 2u);
    EXPECT_NEAR(static_cast<double>(p.wire[1].first), firstStart, 1);  // first rising edge
    // The address and speed of the packet from the start of its record; x
    // before and on the noise.
    const uint64_t start = static_cast<uint64_t>(firstStart + 0.5);
    EXPECT_EQ(BusAt(p, start - 1, 0, 8), -1);
    EXPECT_EQ(BusAt(p, start, 0, 8), 34);
    EXPECT_EQ(BusAt(p, start, 8, 4), 7);
    const uint64_t noise = static_cast<uint64_t>(30e3 - 5 * 8 * BIT_US + 0.5);
    EXPECT_EQ(BusAt(p, noise - 1, 0, 8), 34);
    EXPECT_EQ(BusAt(p, noise, 0, 8), -1);
    EXPECT_EQ(BusAt(p, noise, 8, 4), -1);
    // The kind beside them: nothing before, a locomotive, then noise.
    EXPECT_EQ(BusAt(p, start - 1, 12, 2), VCD_KIND_OTHER);
    EXPECT_EQ(BusAt(p, start, 12, 2), VCD_KIND_LOCO);
    EXPECT_EQ(BusAt(p, noise - 1, 12, 2), VCD_KIND_LOCO);
    EXPECT_EQ(BusAt(p, noise, 12, 2), VCD_KIND_NOISE);
    EXPECT_EQ(BusAt(p, static_cast<uint64_t>(50e3 - recordUs + 0.5), 12, 2), VCD_KIND_ACCESSORY);
    // 18 + 18 + 5 characters of 0x3F and 0x00: the stop bit is low, so
    // every character begins with a rising edge of its own.
    int rising = 0;
    for (const auto& change : p.wire) rising += change.second == 1;
    EXPECT_EQ(rising, 59);
}

}  // namespace
