// The whole chain: pelitrax-sim plays a scenario into a pseudo-terminal,
// pelitrax records it from there, pelitrax-dump decodes the trace.  Every
// record must be a packet the generator logged, decoded as the command the
// generator meant; every command of the scenario must come out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char SCENARIO[] =
    "loco 0 mm2 speed 5 forward f0 on; loco 80 mm1 speed 3; loco 81 mm2 speed 14 reverse; "
    "loco 255 mm2 speed 10 f1 on; loco 34 mm2 speed 6 f4 off; loco 12 mm1 change; "
    "accessory 7 green on";

// Starts `argv` in `dir` with `env` added, stdin and stdout as given (-1: keep).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const char* env, int in,
            int out) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (env) putenv(const_cast<char*>(env));
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `ms` for `pid`; true with its status when it ended.
bool WaitFor(pid_t pid, int ms, int* status) {
    for (int waited = 0; waited <= ms; waited += 20) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(20000);
    }
    return false;
}

std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    size_t end = at + key.size();
    int depth = 0;
    while (end < line.size() && (depth > 0 || (line[end] != ',' && line[end] != '}'))) {
        if (line[end] == '{') depth++;
        if (line[end] == '}') depth--;
        end++;
    }
    return line.substr(at + key.size(), end - at - key.size());
}

// The JSON fields a command of the generator's log must decode into:
// "loco 255 mm2 f0 off speed 10 f1 on" and the like.
std::map<std::string, std::string> Expected(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    std::map<std::string, std::string> fields;
    if (w.empty()) return fields;
    if (w[0] == "accessory") {
        fields["kind"] = "\"accessory\"";
        fields["accessory"] = w[1];
        fields["color"] = "\"" + w[2] + "\"";
        fields["on"] = w.size() > 3 && w[3] == "off" ? "false" : "true";
        return fields;
    }
    fields["kind"] = "\"loco\"";
    fields["address"] = w[1];
    fields["format"] = w[2] == "mm1" ? "\"MM1\"" : "\"MM2\"";
    fields["direction"] = "null";
    fields["functions"] = "{}";
    for (size_t i = 3; i < w.size(); i++) {
        if (w[i] == "f0")
            fields["f0"] = w[++i] == "on" ? "true" : "false";
        else if (w[i] == "speed")
            fields["speed"] = w[++i];
        else if (w[i] == "forward" || w[i] == "reverse")
            fields["direction"] = "\"" + w[i] + "\"";
        else if (w[i] == "change") {
            fields["direction"] = "\"change\"";
            fields["speed"] = "null";
        } else if (w[i].size() == 2 && w[i][0] == 'f') {
            fields["functions"] =
                "{\"" + w[i] + "\":" + (w[i + 1] == "on" ? "true" : "false") + "}";
            i++;
        }
    }
    return fields;
}

// Plays `simArgs` into a pseudo-terminal, records about `ms` of it with
// pelitrax in `dir` (the generator's log in dir/sent.log) and decodes the
// trace into dir/trace.json; false with a test failure when a step failed.
bool RecordAndDecode(const std::string& dir, std::vector<std::string> simArgs, int ms) {
    simArgs.insert(simArgs.begin(), {PELITRAX_SIM_BIN, "--pty", "--log", dir + "/sent.log"});
    int simOut[2];
    if (pipe(simOut) != 0) return false;
    const pid_t sim = Spawn(simArgs, dir, nullptr, -1, simOut[1]);
    close(simOut[1]);
    std::string slave;
    for (int waited = 0; waited < 5000 && slave.find('\n') == std::string::npos; waited += 50) {
        pollfd p{simOut[0], POLLIN, 0};
        char c[256];
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(simOut[0], c, sizeof c);
            if (n <= 0) break;
            slave.append(c, n);
        }
    }
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    if (slave.rfind("/dev/pts/", 0) != 0) return false;
    slave.resize(slave.find('\n'));

    int keys[2];
    if (pipe(keys) != 0) return false;
    const std::string env = "PELITRAX_COM1=" + slave;
    const int quiet = open("/dev/null", O_WRONLY);
    const pid_t recorder = Spawn({PELITRAX_BIN, "1"}, dir, env.c_str(), keys[0], quiet);
    close(keys[0]);
    usleep(static_cast<useconds_t>(ms) * 1000);
    EXPECT_EQ(write(keys[1], "\x1b", 1), 1);
    int status = 0;
    const bool ended = WaitFor(recorder, 10000, &status);
    if (!ended) kill(recorder, SIGTERM), waitpid(recorder, &status, 0);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(keys[1]);
    close(quiet);
    // The play ends by itself at its --duration; no signal is needed (a
    // sanitizer's run-time may lose one sent to a process in a system call).
    if (!WaitFor(sim, 20000, &status)) {
        ADD_FAILURE() << "pelitrax-sim still playing";
        kill(sim, SIGKILL);
        waitpid(sim, &status, 0);
    }
    close(simOut[0]);

    const std::string jsonPath = dir + "/trace.json";
    const int json = open(jsonPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t dump =
        Spawn({PELITRAX_DUMP_BIN, "--format", "json", "Pelitrax.TRC"}, dir, nullptr, -1, json);
    close(json);
    EXPECT_TRUE(WaitFor(dump, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return true;
}

TEST(RoundTrip, GeneratorRecorderDump) {
    char name[] = "/tmp/roundtrip_testXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;

    // 3 s of signal in real time, of which the recorder takes about 2.
    ASSERT_TRUE(RecordAndDecode(dir, {"--duration", "3", SCENARIO}, 2000));
    // What the generator sent: characters (hex, no spaces) -> command.
    std::map<std::string, std::string> sent;
    std::ifstream log(dir + "/sent.log");
    for (std::string line; std::getline(log, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t hash = line.find(" # ");
        std::istringstream words(line.substr(0, hash));
        std::string time, copy, kind, count, hex;
        words >> time >> copy >> kind >> count;
        for (std::string byte; words >> byte;) hex += byte;
        sent[hex] = line.substr(hash + 3);
    }
    ASSERT_FALSE(sent.empty());

    const std::string jsonPath = dir + "/trace.json";
    std::map<std::string, int> seen;  // scenario command -> decoded lines
    int commands = 0;
    std::ifstream decoded(jsonPath);
    for (std::string line; std::getline(decoded, line);) {
        const std::string kind = Field(line, "kind");
        // Esc cuts the last burst; what the recorder came in on is cut too.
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

    for (const char* file : {"sent.log", "trace.json", "Pelitrax.TRC"})
        unlink((dir + "/" + file).c_str());
    rmdir(dir.c_str());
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

std::vector<SentPair> ReadSentPairs(const std::string& path) {
    std::vector<SentPair> pairs;
    std::ifstream log(path);
    std::string first;
    size_t firstCount = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::string head = line.substr(0, line.find(" # "));
        // With --line, the faults that touched a copy follow a "!".
        const size_t bang = head.find(" !");
        const bool faulted = bang != std::string::npos;
        if (faulted) head.resize(bang);
        std::istringstream words(head);
        std::string time, copy, kind, hex;
        size_t count = 0;
        words >> time >> copy >> kind >> count;
        for (std::string byte; words >> byte;) hex += byte;
        const bool accessory = kind == "accessory";
        hex = CopyKey(hex, accessory);
        const size_t whole = accessory ? 9 : 18;
        if (copy == "1") {
            first = hex;
            firstCount = faulted ? 0 : count;
            continue;
        }
        pairs.push_back({first, firstCount == whole && !faulted && count == whole && hex == first});
    }
    return pairs;
}

// The generator's character faults through pty, recorder and pelitrax-dump:
// no command that was never sent, and the double packets that no fault
// touched decoded (counted between the first and the last one decoded:
// the recording starts and ends in the middle of the play).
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
        {"line: spikes", {"--line", "--spikes", "3", "--seed", "2"}, 98},
        {"line: 104 us accessories with jitter", {"--line", "--jitter", "1", "--seed", "2"}, 98},
    };
    for (const Case& c : cases) {
        char name[] = "/tmp/roundtrip_testXXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        const std::string dir = name;
        std::vector<std::string> args = {"--rate", "4", "--duration", "12", SCENARIO};
        args.insert(args.begin(), c.faults.begin(), c.faults.end());
        ASSERT_TRUE(RecordAndDecode(dir, args, 2500)) << c.name;

        const std::vector<SentPair> pairs = ReadSentPairs(dir + "/sent.log");
        std::set<std::string> copies;
        for (const SentPair& p : pairs) copies.insert(p.copy);
        // Decoded packets in order, matched to the sent pairs in order.
        std::ifstream decoded(dir + "/trace.json");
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
        for (const char* file : {"sent.log", "trace.json", "Pelitrax.TRC"})
            unlink((dir + "/" + file).c_str());
        rmdir(dir.c_str());
    }
}

}  // namespace
