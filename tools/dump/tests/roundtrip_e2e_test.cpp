// The whole chain: pelitrax-sim plays a scenario into a pseudo-terminal,
// pelitrax records it from there, pelitrax-dump decodes the trace.  Every
// decoded packet must be one the generator logged, decoded as the command
// the generator meant; every command of the scenario must come out.  That
// the recorder takes every character into its packets is the recorder's
// round-trip test's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/generator_log.h"
#include "tests/support/temp_dir.h"
#include "tools/dump/tests/command_fields.h"

namespace {

const char SCENARIO[] =
    "loco 0 mm2 speed 5 forward f0 on; loco 80 mm1 speed 3; loco 81 mm2 speed 14 reverse; "
    "loco 255 mm2 speed 10 f1 on; loco 34 mm2 speed 6 f4 off; loco 12 mm1 change; "
    "accessory 7 green on";

using command_fields::Expected;
using command_fields::Field;
using support::Sent;

// A packet's characters as pelitrax-dump's "raw" gives them.
std::string Hex(const support::Bytes& chars) {
    std::string hex;
    char digits[3];
    for (const uint8_t c : chars) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
    }
    return hex;
}

// Plays `simArgs` (ended by their --count) into a pseudo-terminal, records
// all of it with pelitrax in `dir` (the generator's log in dir/sent.log)
// and decodes the trace into dir/trace.json; false with a test failure
// when a step failed.
bool RecordAndDecode(const support::TempDir& dir, std::vector<std::string> simArgs) {
    simArgs.insert(simArgs.begin(), {PELITRAX_SIM_BIN, "--pty", "--log", "sent.log"});
    if (!support::RecordGenerator(simArgs, PELITRAX_BIN, "1", 1, dir.path)) return false;
    support::ChildLaunch launch;
    launch.argv = {PELITRAX_DUMP_BIN, "--format", "json", "Pelitrax.TRC"};
    launch.cwd = dir.path;
    launch.out = support::OutputFile(dir / "trace.json");
    if (launch.out < 0) return false;
    support::Child dump;
    const bool started = dump.Start(launch);
    close(launch.out);
    const int status = started ? dump.Finish(std::chrono::seconds(20)) : -1;
    EXPECT_EQ(status, 0) << "pelitrax-dump's status";
    return status == 0;
}

TEST(RoundTrip, GeneratorRecorderDump) {
    support::TempDir dir("pelitrax-dump-roundtrip");
    ASSERT_FALSE(dir.path.empty());

    // About 1.3 s of signal in real time, all of it recorded.
    ASSERT_TRUE(RecordAndDecode(dir, {"--count", "100", SCENARIO}));
    // What the generator sent: characters (hex, no spaces) -> command.
    std::map<std::string, std::string> sent;
    for (const Sent& s : support::ReadGeneratorLog(dir / "sent.log"))
        sent[Hex(s.chars)] = s.command;
    ASSERT_FALSE(sent.empty());

    std::map<std::string, int> seen;  // scenario command -> decoded lines
    int commands = 0;
    std::ifstream decoded(dir / "trace.json");
    for (std::string line; std::getline(decoded, line);) {
        const std::string kind = Field(line, "kind");
        // What the decoder doubts is the business of the fault table below.
        if (kind == "\"header\"" || kind == "\"noise\"") continue;
        commands++;
        ASSERT_TRUE(kind == "\"loco\"" || kind == "\"accessory\"") << line;
        EXPECT_EQ(Field(line, "mismatch"), "false") << line;
        std::string raw = Field(line, "raw");
        raw = raw.substr(1, raw.size() - 2);
        if (kind == "\"accessory\"") raw.resize(18);  // one copy of the double packet
        const auto it = sent.find(raw);
        ASSERT_NE(it, sent.end()) << "never sent: " << line;
        for (const auto& [field, value] : Expected(it->second))
            EXPECT_EQ(Field(line, field), value) << field << " of " << it->second << "\n" << line;
        seen[it->second]++;
    }
    EXPECT_GT(commands, 20);
    for (const char* command :
         {"loco 0 mm2 f0 on speed 5 forward", "loco 80 mm1 f0 off speed 3",
          "loco 81 mm2 f0 off speed 14 reverse", "loco 255 mm2 f0 off speed 10 f1 on",
          "loco 34 mm2 f0 off speed 6 f4 off", "loco 12 mm1 f0 off change", "accessory 7 green on"})
        EXPECT_GT(seen[command], 0) << command;
}

// One double packet as the generator's log tells it.
struct SentPair {
    std::string copy;  // the first copy's characters in hex, accessories under the mask
    bool untouched;    // both copies whole and alike, no fault named: nothing hit them
};

// A copy's hex as compared: a 104 µs accessory character's bits 2 and 3
// sample the pulse edges and come out either way, so accessories compare
// under the mask 0x33.
std::string CopyKey(const std::string& hex, bool accessory) {
    if (!accessory) return hex;
    std::string key;
    char byte[3];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        std::snprintf(byte, sizeof byte, "%02X",
                      static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16) & 0x33));
        key += byte;
    }
    return key;
}

// The pairs of the log; with --line, a copy that a fault touched names it.
std::vector<SentPair> SentPairs(const std::vector<Sent>& sent) {
    std::vector<SentPair> pairs;
    const Sent* first = nullptr;
    for (const Sent& s : sent) {
        if (s.copy == 1) {
            first = &s;
            continue;
        }
        if (first == nullptr) continue;
        const bool accessory = s.kind == "accessory";
        const size_t whole = accessory ? 9 : 18;
        const std::string copy1 = CopyKey(Hex(first->chars), accessory);
        const std::string copy2 = CopyKey(Hex(s.chars), accessory);
        pairs.push_back({copy1, first->chars.size() == whole && s.chars.size() == whole &&
                                    first->faults.empty() && s.faults.empty() && copy1 == copy2});
    }
    return pairs;
}

// The generator's character faults through pty, recorder and pelitrax-dump:
// no command that was never sent, and the double packets that no fault
// touched decoded (counted between the first and the last one decoded:
// the packets at either end have no neighbour to prove their boundary).
TEST(RoundTrip, CharacterFaultsInventNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        size_t leastShare;  // per cent of the untouched double packets decoded
    };
    const Case cases[] = {
        {"clean refresh", {}, 98},
        {"lost characters", {"--drop", "0.0005"}, 98},
        {"changed characters", {"--glitch", "0.001"}, 98},
        {"both", {"--drop", "0.0005", "--glitch", "0.0005", "--seed", "3"}, 98},
        // A lost character every 28 double packets: the packets next to one
        // are given up more often, where no boundary proved them.
        {"lost characters, often", {"--drop", "0.001", "--seed", "5"}, 95},
        // The track waveform through the model UART, turnouts as 104 µs bits.
        {"line: 104 us accessories with jitter", {"--line", "--jitter", "1", "--seed", "2"}, 98},
        {"line: spikes", {"--line", "--spikes", "3", "--seed", "2"}, 98},
    };
    for (const Case& c : cases) {
        support::TempDir dir("pelitrax-dump-roundtrip");
        ASSERT_FALSE(dir.path.empty());
        // 900 double packets: about 12 s of signal, played 4 times faster.
        std::vector<std::string> args = {"--rate", "4", "--count", "900", SCENARIO};
        args.insert(args.begin(), c.faults.begin(), c.faults.end());
        ASSERT_TRUE(RecordAndDecode(dir, args)) << c.name;

        const std::vector<SentPair> pairs = SentPairs(support::ReadGeneratorLog(dir / "sent.log"));
        std::set<std::string> copies;
        for (const SentPair& p : pairs) copies.insert(p.copy);
        // Decoded packets in order, matched to the sent pairs in order.
        std::ifstream decoded(dir / "trace.json");
        int phantoms = 0;
        size_t next = 0, firstMatch = pairs.size(), lastMatch = 0;
        std::vector<bool> matched(pairs.size());
        for (std::string line; std::getline(decoded, line);) {
            const std::string kind = Field(line, "kind");
            if (kind == "\"header\"" || kind == "\"noise\"") continue;
            std::string raw = Field(line, "raw");
            raw = raw.substr(1, raw.size() - 2);
            if (kind == "\"accessory\"") raw = CopyKey(raw.substr(0, 18), true);
            if (!copies.count(raw)) {
                phantoms++;
                ADD_FAILURE() << c.name << ": never sent: " << line;
                continue;
            }
            // The generator's pairs follow each other; a decoded packet is
            // the next pair with its characters within a few.
            for (size_t at = next; at < pairs.size() && at < next + 40; at++) {
                if (pairs[at].copy != raw) continue;
                matched[at] = true;
                firstMatch = std::min(firstMatch, at);
                lastMatch = at;
                next = at + 1;
                break;
            }
        }
        EXPECT_EQ(phantoms, 0) << c.name;
        size_t untouched = 0, right = 0;
        for (size_t at = firstMatch; at <= lastMatch && at < pairs.size(); at++) {
            if (!pairs[at].untouched) continue;
            untouched++;
            right += matched[at];
        }
        EXPECT_GT(untouched, 100u) << c.name;
        EXPECT_GE(right * 100, untouched * c.leastShare)
            << c.name << ": " << right << " of " << untouched;
        std::printf("%s: %zu of %zu untouched double packets decoded\n", c.name, right, untouched);
    }
}

}  // namespace
