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

TEST(RoundTrip, GeneratorRecorderDump) {
    char name[] = "/tmp/roundtrip_testXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;

    // The generator prints its pty's slave path first, then plays in real
    // time once the slave is opened; 3 s of signal, of which the recorder
    // takes about 2.
    int simOut[2];
    ASSERT_EQ(pipe(simOut), 0);
    const pid_t sim =
        Spawn({PELITRAX_SIM_BIN, "--pty", "--duration", "3", "--log", dir + "/sent.log", SCENARIO},
              dir, nullptr, -1, simOut[1]);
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
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
    slave.resize(slave.find('\n'));

    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const std::string env = "PELITRAX_COM1=" + slave;
    const int quiet = open("/dev/null", O_WRONLY);
    const pid_t recorder = Spawn({PELITRAX_BIN, "1"}, dir, env.c_str(), keys[0], quiet);
    close(keys[0]);
    usleep(2000000);  // two seconds of signal: every scenario command and some refreshes
    ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
    int status = 0;
    const bool ended = WaitFor(recorder, 10000, &status);
    if (!ended) kill(recorder, SIGTERM), waitpid(recorder, &status, 0);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(keys[1]);
    close(quiet);
    kill(sim, SIGTERM);
    waitpid(sim, &status, 0);
    close(simOut[0]);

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
    const int json = open(jsonPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t dump =
        Spawn({PELITRAX_DUMP_BIN, "--format", "json", "Pelitrax.TRC"}, dir, nullptr, -1, json);
    close(json);
    ASSERT_TRUE(WaitFor(dump, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::map<std::string, int> seen;  // scenario command -> decoded lines
    int commands = 0;
    std::ifstream decoded(jsonPath);
    for (std::string line; std::getline(decoded, line);) {
        const std::string kind = Field(line, "kind");
        if (kind == "\"header\"" || kind == "\"partial\"") continue;  // Esc cuts the last burst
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

}  // namespace
