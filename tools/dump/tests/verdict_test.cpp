// The --stats verdict on the generator's line model and on real DCC
// captures, each through the whole of pelitrax-dump in one process: the
// verdict names the kind of trouble, a foreign protocol between the
// packets, lost or added characters and spikes, inverted wiring.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/dump/decode/trace_reader.h"
#include "tools/dump/dump_report.h"
#include "tools/dump/tests/line_family.h"
#include "tools/dump/tests/line_judge.h"
#include "tools/dump/tests/line_records.h"
#include "tools/dump/tests/line_table.h"
#include "tools/sim/scenario.h"

namespace {

// The verdict line of pelitrax-dump --stats on the characters a UART delivered.
std::string Verdict(const std::vector<SimLineChar>& chars, bool invert) {
    const std::vector<uint8_t> trace = CutIntoTrace(RecordedFrom(chars, 0));
    const int fd = memfd_create("stats", 0);
    EXPECT_GE(fd, 0);
    DumpOptions options;
    DefaultDumpOptions(&options);
    options.stats = true;
    options.invert = invert;
    options.outputFd = fd;
    options.messages = nullptr;
    TraceReader reader;
    OpenTraceMemory(&reader, trace.data(), trace.size(), 0);
    EXPECT_EQ(RunDump(&reader, options, "line"), DUMP_EXIT_OK);
    std::string text(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(fd);
    const std::string key = "  verdict          ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "no verdict in: " + text;
    const size_t from = at + key.size();
    return text.substr(from, text.find('\n', from) - from);
}

bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

// Seed 11 of the line table's line: 104 us accessories, 1 us jitter.
TEST(Verdict, NamesTheKindOfTroubleOnTheLineModel) {
    const std::string turnouts = TurnoutScenario();
    struct Case {
        const char* name;
        bool turnouts;  // the turnout table's scenario, else the default one
        void (*setUp)(SimLineOptions*);
        bool invert;
        const char* verdict;  // what the verdict begins with
    } cases[] = {
        {"clean", false, [](SimLineOptions*) {}, false,
         "good: the line carries clean Motorola packets"},
        // A multi-protocol central: the other protocol is no fault.
        {"DCC between", false, [](SimLineOptions* o) { o->dccRate = 0.3; }, false,
         "good: clean Motorola packets, with another protocol between (DCC, mfx)"},
        {"mfx between", false, [](SimLineOptions* o) { o->mfxRate = 0.3; }, false,
         "good: clean Motorola packets, with another protocol between (DCC, mfx)"},
        {"DCC between, lost characters", false,
         [](SimLineOptions* o) {
             o->dccRate = 0.3;
             o->dropRate = 0.005;
         },
         false, "poor: many disturbances besides another protocol (DCC, mfx); check"},
        {"DCC between, spikes", false,
         [](SimLineOptions* o) {
             o->dccRate = 0.3;
             o->spikesPerSecond = 3;
         },
         false, "fair: a disturbance now and then, with another protocol between (DCC, mfx)"},
        {"mfx between, spikes all the time", false,
         [](SimLineOptions* o) {
             o->mfxRate = 0.3;
             o->spikesPerSecond = 100;
         },
         false, "no usable Motorola signal: another protocol (DCC, mfx) and many disturbances"},
        // Lost and added characters, spikes: contacts, wiring, booster.
        {"a few lost characters", false, [](SimLineOptions* o) { o->dropRate = 0.0005; }, false,
         "fair: a disturbance now and then; the decoded commands stand"},
        {"lost characters", false, [](SimLineOptions* o) { o->dropRate = 0.005; }, false,
         "poor: many disturbances; check the interface, wiring and booster"},
        {"added characters", false, [](SimLineOptions* o) { o->insertRate = 0.005; }, false,
         "poor: many disturbances; check the interface, wiring and booster"},
        {"spikes", false, [](SimLineOptions* o) { o->spikesPerSecond = 3; }, false,
         "fair: a disturbance now and then"},
        {"spikes all the time", false, [](SimLineOptions* o) { o->spikesPerSecond = 100; }, false,
         "no usable Motorola signal: too many disturbances; check the interface"},
        // The interface wired the other way round: no reading decodes it.
        {"inverted wiring", false, [](SimLineOptions* o) { o->inverted = true; }, false,
         "wiring looks inverted: swap the interface's two track wires"},
        {"inverted wiring, read with --invert", false,
         [](SimLineOptions* o) { o->inverted = true; }, true,
         "wiring looks inverted: swap the interface's two track wires"},
        {"turnouts, inverted wiring", true, [](SimLineOptions* o) { o->inverted = true; }, false,
         "wiring looks inverted: swap the interface's two track wires"},
        // A clean line read complemented: the plain reading is far better.
        {"clean, read with --invert", false, [](SimLineOptions*) {}, true,
         "wiring looks inverted: try without --invert"},
    };
    for (const Case& c : cases) {
        SimLineOptions options = LineOptions(11);
        c.setUp(&options);
        const Rendered r =
            Render(c.turnouts ? turnouts.c_str() : SimDefaultScenario, options, LINE_SECONDS_US);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        const std::string verdict = Verdict(r.chars, c.invert);
        EXPECT_TRUE(StartsWith(verdict, c.verdict)) << c.name << ": " << verdict;
    }
}

// A real layout's DCC, through the interface either way: another protocol,
// not a fault of the wiring.
TEST(Verdict, RealDccIsAnotherProtocol) {
    for (const char* name : {"decoder_2_light.sr", "decoder_140.sr", "decoder_310.sr"}) {
        const std::vector<uint8_t> levels =
            LoadRealDcc((std::string(PELITRAX_REALDCC) + "/" + name).c_str());
        ASSERT_FALSE(levels.empty()) << name;
        for (bool inverted : {false, true})
            EXPECT_EQ(Verdict(RealDccChars(levels, inverted, 1, 0, FAMILY_TUNED), false),
                      "no Motorola signal: only another protocol (DCC, mfx)")
                << name << (inverted ? ", inverted" : "");
    }
}

// Correctly wired lines of the family where the plain reading proves no
// alignment (a few packets repeated) and the complemented one reads their
// rotations, 56 and 87 % of the characters: no wiring hint.
TEST(Verdict, RotationsReadComplementedAreNoWiringHint) {
    const std::vector<const LineRow*> rows = FamilyFaultRows();
    struct Case {
        size_t profile, row;
        uint64_t seed;
    } cases[] = {{4, 2, 3}, {5, 0, 2}};
    for (const Case& c : cases) {
        const FamilyProfile& profile = FAMILY_PROFILES[c.profile];
        const Rendered r =
            RenderFamily(profile, *rows[c.row], c.seed, c.profile * 100 + c.row, FAMILY_TUNED);
        ASSERT_TRUE(r.ok) << profile.name;
        const std::string verdict = Verdict(r.chars, false);
        EXPECT_FALSE(StartsWith(verdict, "wiring"))
            << profile.name << ", " << rows[c.row]->name << ", seed " << c.seed << ": " << verdict;
    }
}

}  // namespace
