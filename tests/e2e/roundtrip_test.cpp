// The whole chain: pelitrax-sim plays a scenario into a pseudo-terminal,
// pelitrax records it, and the trace is compared with the generator's log
// of what it sent: the same characters, cut into the same packets, with
// time stamps that follow the send times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/trace_files.h"

namespace {

using e2e::Bytes;
using namespace std::chrono_literals;

using e2e::Contents;
using e2e::PacketRecords;
using e2e::Record;

// One packet copy from the generator's log.
struct Sent {
    double ms;
    int copy;
    std::string kind;
    Bytes chars;
};

std::vector<Sent> ReadLog(const std::string& path) {
    std::vector<Sent> sent;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line.substr(0, line.find(" # ")));
        Sent s;
        int count;
        fields >> s.ms >> s.copy >> s.kind >> count;
        for (int i = 0; i < count; ++i) {
            unsigned value;
            fields >> std::hex >> value;
            s.chars.push_back(static_cast<std::uint8_t>(value));
        }
        sent.push_back(s);
    }
    return sent;
}

// What a record of the recorder should hold: a locomotive copy (18
// characters) is one record; an accessory packet is 9 characters, so its
// two copies make one.
struct Expected {
    double ms;  // send time of the record's last characters
    Bytes chars;
};

std::vector<Expected> ExpectedRecords(const std::vector<Sent>& sent) {
    std::vector<Expected> expected;
    Bytes pending;
    for (const Sent& s : sent) {
        pending.insert(pending.end(), s.chars.begin(), s.chars.end());
        if (pending.size() >= 18) {
            expected.push_back({s.ms, Bytes(pending.begin(), pending.begin() + 18)});
            pending.erase(pending.begin(), pending.begin() + 18);
        }
    }
    EXPECT_TRUE(pending.empty()) << "the scenario should end on a packet boundary";
    return expected;
}

class RoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        dir = temp.path;
    }
    void TearDown() override {
        for (pid_t p : {sim, recorder}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    }

    int Wait(pid_t& pid, std::chrono::milliseconds limit) { return e2e::WaitForExit(pid, limit); }

    e2e::TempDir temp{"pelitrax-roundtrip"};
    std::string dir;
    pid_t sim = -1;
    pid_t recorder = -1;
};

TEST_F(RoundTripTest, EverythingSentIsRecordedInItsPackets) {
    const char* scenario =
        "loco 1 mm1 speed 3 f0 on; loco 80 mm2 speed 7 forward f0 on;"
        "loco 0 mm2 speed 2 reverse; loco 81 mm2 speed 4 reverse f1 on;"
        "loco 255 mm2 speed 14 forward f2 on f3 off f4 on;"
        "accessory 5 green on; accessory 5 green off; loco 12 mm1 change";

    int simOut[2];
    ASSERT_EQ(pipe(simOut), 0);
    sim = fork();
    ASSERT_GE(sim, 0);
    if (sim == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(simOut[1], 1);
        close(simOut[0]);
        close(simOut[1]);
        execl(PELITRAX_SIM_BIN, "pelitrax-sim", "--pty", "--count", "80", "--log", "sent.log",
              scenario, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(simOut[1]);
    char line[256] = {};
    size_t got = 0;
    while (got < sizeof line - 1 && read(simOut[0], line + got, 1) == 1 && line[got] != '\n') {
        ++got;
    }
    line[got] = 0;
    close(simOut[0]);
    std::string slave = line;
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    recorder = fork();
    ASSERT_GE(recorder, 0);
    if (recorder == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(keys[0], 0);
        int out = open("recorder.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        close(keys[0]);
        close(keys[1]);
        setenv("PELITRAX_COM4", slave.c_str(), 1);
        execl(PELITRAX_BIN, "pelitrax", "4", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);

    // 80 double packets take about a second of signal; the generator ends
    // once the recorder has taken everything it wrote, and closing the pty
    // ends the recording as an unplugged adapter would.
    ASSERT_EQ(Wait(sim, 30s), 0);
    ASSERT_EQ(Wait(recorder, 10s), 0);
    close(keys[1]);

    std::vector<Sent> sent = ReadLog(dir + "/sent.log");
    std::vector<Record> records = PacketRecords(Contents(dir + "/Pelitrax.TRC"));
    std::string summary = Contents(dir + "/recorder.txt");
    ASSERT_EQ(sent.size(), 160u) << Contents(dir + "/sent.log");
    EXPECT_NE(summary.find("COM4: DosRead: rc=21\nRecordingtime "), std::string::npos) << summary;
    bool sawAccessory = false;
    for (const Sent& s : sent) sawAccessory = sawAccessory || s.kind == "accessory";
    EXPECT_TRUE(sawAccessory);

    std::vector<Expected> expected = ExpectedRecords(sent);
    ASSERT_EQ(records.size(), expected.size()) << summary;
    size_t bytes = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].chars, expected[i].chars) << "record " << i;
        bytes += records[i].chars.size();
    }
    std::string counts =
        std::to_string(bytes) + " bytes read, " + std::to_string(bytes) + " bytes recorded\n";
    EXPECT_NE(summary.find(counts), std::string::npos) << summary;

    // Stamps against send times, after aligning the first record.  The
    // recorder stamps a record when it reads its last character, so the
    // difference is the pty's delivery plus scheduling: a few ms here, more
    // on a loaded machine, hence a median bound and a loose maximum.
    std::vector<double> lateness;
    double offset = records[0].time - expected[0].ms;
    for (size_t i = 0; i < records.size(); ++i) {
        lateness.push_back(std::fabs(records[i].time - expected[i].ms - offset));
    }
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LE(lateness[lateness.size() / 2], 3.0);
    EXPECT_LE(lateness.back(), 50.0);
}

}  // namespace
