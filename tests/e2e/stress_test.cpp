// The recorder under load that a single run does not give: stop requests
// at random moments of its set-up, and a long recording at the real line
// rate.  Each is bounded by a number of runs or seconds of signal; none
// asserts how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

namespace {

using namespace std::chrono_literals;

// SIGTERM or SIGHUP at a random moment from the start to well into the
// recording: the recorder never hangs.  Before its stop handler is in place
// the signal's default ends it; after that it ends with its closing line,
// and with the summary once the recording had begun.
TEST(Stress, StopRequestsAtRandomMomentsOfTheSetUpNeverHang) {
    support::TempDir dir("pelitrax-stress");
    ASSERT_FALSE(dir.path.empty());
    std::mt19937 random(20261222);  // fixed: a failure can be run again
    std::uniform_int_distribution<int> delayUs(0, 60000);
    const int runs = 150;
    int handled = 0;
    for (int run = 0; run < runs; ++run) {
        int signal = run % 2 == 0 ? SIGTERM : SIGHUP;
        // A port of its own each run: one that a killed run held exclusively
        // would refuse the next.
        support::PtyPair port;
        ASSERT_GE(port.master, 0);
        std::string outPath = dir / "out.txt";
        int out = support::OutputFile(outPath);
        ASSERT_GE(out, 0);
        support::Pipe keys;
        support::Child recorder;
        ASSERT_TRUE(recorder.Start(support::RecorderLaunch(PELITRAX_BIN, "1", 1, port.slavePath,
                                                           dir.path, keys.read, out, out)));
        close(out);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        recorder.Signal(signal);
        int status = recorder.Finish(20s);
        std::string text = support::Contents(outPath);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + text);
        if (status == 128 + signal) continue;  // before the handler: the default acted
        ASSERT_EQ(status, 0);
        ++handled;
        ASSERT_GE(text.size(), 22u);
        EXPECT_EQ(text.substr(text.size() - 22), "Pelitrax terminated.\n\n");
        if (text.find("Data collection started") != std::string::npos) {
            EXPECT_NE(text.find("bytes read, "), std::string::npos);
        }
    }
    // Many signals come after the handler is in place (here about nine in
    // ten, fewer in a sanitizer's build); were hardly any of them handled,
    // the test would not have tested the stop at all.
    RecordProperty("handled", handled);
    EXPECT_GT(handled, runs / 5);
}

// The resident memory and the open descriptors of a process.
struct Footprint {
    long rssKb = -1;
    long descriptors = -1;
};

Footprint FootprintOf(pid_t pid) {
    Footprint f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
    }
    std::error_code error;
    long count = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    if (!error) f.descriptors = count;
    return f;
}

// The generator at the real line rate for a while: everything it sent is
// recorded, and the recorder's memory and descriptors stay flat from the
// first seconds to the end.
TEST(Stress, ARealTimeRecordingKeepsMemoryAndDescriptorsFlat) {
    support::TempDir dir("pelitrax-soak");
    ASSERT_FALSE(dir.path.empty());
    // 10 s of signal of the built-in scenario at the real line rate.
    support::Pipe simOut;
    support::Child sim;
    std::string slave =
        support::StartOnPty(sim, simOut, {PELITRAX_SIM_BIN, "--pty", "--duration", "10"}, dir.path);
    ASSERT_FALSE(slave.empty());

    support::Pipe keys;
    std::string outPath = dir / "recorder.txt";
    int out = support::OutputFile(outPath);
    ASSERT_GE(out, 0);
    support::Child recorder;
    ASSERT_TRUE(recorder.Start(
        support::RecorderLaunch(PELITRAX_BIN, "2", 2, slave, dir.path, keys.read, out, out)));
    close(out);
    keys.CloseRead();

    // The first reading once the recording runs and records arrive, then
    // the largest ones while the generator is still sending (a reading taken
    // as the recorder closes its port and trace has fewer descriptors).
    std::string trace = dir / "Pelitrax.TRC";
    auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp &&
           (!std::filesystem::exists(trace) || std::filesystem::file_size(trace) < 1000)) {
        std::this_thread::sleep_for(10ms);
    }
    Footprint first = FootprintOf(recorder.Pid());
    Footprint most = first;
    int readings = 0;
    while (sim.Running() && recorder.Running()) {
        Footprint now = FootprintOf(recorder.Pid());
        if (now.rssKb > most.rssKb) most.rssKb = now.rssKb;
        if (now.descriptors > most.descriptors) most.descriptors = now.descriptors;
        ++readings;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(sim.Finish(60s), 0);
    ASSERT_EQ(recorder.Finish(20s), 0);

    RecordProperty("rss_kb_first", std::to_string(first.rssKb));
    RecordProperty("rss_kb_most", std::to_string(most.rssKb));
    RecordProperty("descriptors", std::to_string(most.descriptors));
    ASSERT_GT(first.rssKb, 0);
    ASSERT_GT(first.descriptors, 0);
    EXPECT_GT(readings, 10) << "the recording was over too soon to be watched";
    EXPECT_EQ(most.descriptors, first.descriptors);
#ifndef __SANITIZE_THREAD__
    // (Built with ThreadSanitizer, the recorder is built so too, and its
    // run-time keeps a history that grows with every access.)
    EXPECT_LE(most.rssKb, first.rssKb + 64) << "resident memory grew";
#endif

    std::string summary = support::Contents(outPath);
    auto records = support::PacketRecords(support::Contents(trace));
    size_t bytes = 0;
    for (const auto& r : records) bytes += r.chars.size();
    std::string counts =
        std::to_string(bytes) + " bytes read, " + std::to_string(bytes) + " bytes recorded\n";
    EXPECT_NE(summary.find(counts), std::string::npos) << summary;
}

}  // namespace
