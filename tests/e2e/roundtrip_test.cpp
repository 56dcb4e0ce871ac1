// The whole chain: pelitrax-sim plays a scenario into a pseudo-terminal,
// pelitrax records it, and the trace is compared with the generator's log
// of what it sent: the same characters, cut into the same packets.  How
// late the stamps are against the send times is a figure of `make bench`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/generator_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"

namespace {

using support::Bytes;
using support::Contents;
using support::Record;
using support::Sent;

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

TEST(RoundTripTest, EverythingSentIsRecordedInItsPackets) {
    const char* scenario =
        "loco 1 mm1 speed 3 f0 on; loco 80 mm2 speed 7 forward f0 on;"
        "loco 0 mm2 speed 2 reverse; loco 81 mm2 speed 4 reverse f1 on;"
        "loco 255 mm2 speed 14 forward f2 on f3 off f4 on;"
        "accessory 5 green on; accessory 5 green off; loco 12 mm1 change";
    support::TempDir dir("pelitrax-roundtrip");
    ASSERT_FALSE(dir.path.empty());

    // The generator ends by itself after --count double packets (about a
    // second of signal), once the recorder has taken everything it wrote.
    ASSERT_TRUE(support::RecordGenerator(
        {PELITRAX_SIM_BIN, "--pty", "--count", "80", "--log", "sent.log", scenario}, PELITRAX_BIN,
        "4", 4, dir.path));

    std::vector<Sent> sent = support::ReadGeneratorLog(dir / "sent.log");
    std::vector<Record> records = support::PacketRecords(Contents(dir / "Pelitrax.TRC"));
    std::string summary = Contents(dir / "recorder.txt");
    ASSERT_EQ(sent.size(), 160u) << Contents(dir / "sent.log");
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
    // Stamps never run backwards.
    for (size_t i = 1; i < records.size(); ++i) EXPECT_LE(records[i - 1].time, records[i].time);
}

}  // namespace
