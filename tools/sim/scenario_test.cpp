// Scenario parsing: the commands with their options, repeat blocks, times,
// and the messages (with line numbers) for lines that cannot be played.
#include "tools/sim/scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SimScenario Parsed;  // 4096 steps: too large for the stack

std::string ParseError(const char* text) {
    SimScenarioInit(&Parsed);
    char error[256] = "";
    if (SimScenarioAddText(&Parsed, text, "s.txt", error, sizeof error)) return "ok";
    return error;
}

// A file's bytes, NUL bytes and all.
std::string FileError(const std::string& bytes) {
    SimScenarioInit(&Parsed);
    char error[256] = "";
    if (SimScenarioAddFile(&Parsed, bytes.c_str(), bytes.size(), "s.txt", error, sizeof error))
        return "ok";
    return error;
}

// A NUL byte ends the text of a C string: in a file it is an error at its
// line, never the silent end of the scenario.
TEST(SimScenario, NulByteInAFileIsAnErrorAtItsLine) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"loco 3 speed 4\nloco 4\0 speed 5\nloco 9\n"s, "s.txt:2: a NUL byte: not a text file"},
        {"loco 3 speed 4\nloco 4 # \0\n"s, "s.txt:2: a NUL byte: not a text file"},
        {"loco 3; loco 4\n\n\0loco 9\n"s, "s.txt:3: a NUL byte: not a text file"},
        {"\0"s, "s.txt:1: a NUL byte: not a text file"},
        // An error before the NUL byte is the first one.
        {"loco 3 sped 4\n\0"s, "s.txt:1: unexpected 'sped' in a loco command"},
        {"loco 3 speed 4\nloco 9\n"s, "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileError(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(Parsed.count, 2);  // the last file: every line read
}

TEST(SimScenario, LocoLines) {
    ASSERT_EQ(ParseError("loco 34 mm2 speed 7 forward f0 on   # the express\n"
                         "\n"
                         "loco 12 mm1 speed 3\n"
                         "loco 34 f1 on f4 off\n"
                         "loco 12 change; loco 255 reverse\n"),
              "ok");
    ASSERT_EQ(Parsed.count, 5);

    const SimLocoChange& a = Parsed.steps[0].loco;
    EXPECT_EQ(Parsed.steps[0].kind, SIM_STEP_LOCO);
    EXPECT_EQ(a.address, 34);
    EXPECT_EQ(a.format, MM_FORMAT_MM2);
    EXPECT_TRUE(a.formatNamed);
    EXPECT_EQ(a.speed, 7);
    EXPECT_EQ(a.direction, MM_FORWARD);
    EXPECT_EQ(a.f0, 1);
    EXPECT_EQ(a.functions[0], SIM_UNCHANGED);

    const SimLocoChange& b = Parsed.steps[1].loco;
    EXPECT_EQ(b.format, MM_FORMAT_MM1);
    EXPECT_EQ(b.direction, SIM_UNCHANGED);
    EXPECT_EQ(b.f0, SIM_UNCHANGED);
    EXPECT_EQ(Parsed.steps[1].line, 3);

    const SimLocoChange& c = Parsed.steps[2].loco;
    EXPECT_EQ(c.format, MM_FORMAT_MM2);  // kept from line 1
    EXPECT_FALSE(c.formatNamed);
    EXPECT_EQ(c.speed, SIM_UNCHANGED);
    EXPECT_EQ(c.functions[0], 1);
    EXPECT_EQ(c.functions[1], SIM_UNCHANGED);
    EXPECT_EQ(c.functions[3], 0);

    EXPECT_EQ(Parsed.steps[3].loco.format, MM_FORMAT_MM1);  // kept from line 3
    EXPECT_TRUE(Parsed.steps[3].loco.change);
    EXPECT_EQ(Parsed.steps[3].line, 5);
    EXPECT_EQ(Parsed.steps[4].loco.address, 255);
    EXPECT_EQ(Parsed.steps[4].loco.format, MM_FORMAT_MM2);  // new locomotives are MM2
    EXPECT_EQ(Parsed.steps[4].line, 5);
}

// '#' comments out the rest of its line, a ';' in it included; ';' before
// it still separates commands.
TEST(SimScenario, CommentsEndAtTheLineNotAtASemicolon) {
    struct Case {
        const char* text;
        int steps;
        int lastLine;
    };
    const Case cases[] = {
        {"loco 3 speed 4   # slow; then fast\nloco 4 speed 2\n", 2, 2},
        {"loco 3 speed 4; loco 5 # five; six\n# only; a comment\nloco 6\n", 3, 3},
        {"loco 3 #;\n;; loco 4 ; # ;\n", 2, 2},
        {"# a; b\r\nloco 7", 1, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ParseError(c.text), "ok") << c.text;
        EXPECT_EQ(Parsed.count, c.steps) << c.text;
        EXPECT_EQ(Parsed.steps[Parsed.count - 1].line, c.lastLine) << c.text;
    }
}

TEST(SimScenario, AccessoryPauseSilenceStop) {
    ASSERT_EQ(ParseError("accessory 5 green on\n"
                         "accessory 8 red\n"
                         "accessory decoder 0 output 7 off\n"
                         "pause 50ms\n"
                         "pause 1.5s\n"
                         "silence 20\n"
                         "stop\n"),
              "ok");
    ASSERT_EQ(Parsed.count, 7);
    EXPECT_EQ(Parsed.steps[0].accessory.decoder, 2);
    EXPECT_EQ(Parsed.steps[0].accessory.output, 1);
    EXPECT_TRUE(Parsed.steps[0].accessory.on);
    EXPECT_EQ(Parsed.steps[1].accessory.decoder, 2);
    EXPECT_EQ(Parsed.steps[1].accessory.output, 6);
    EXPECT_TRUE(Parsed.steps[1].accessory.on);  // on unless told off
    EXPECT_EQ(Parsed.steps[2].accessory.decoder, 0);
    EXPECT_EQ(Parsed.steps[2].accessory.output, 7);
    EXPECT_FALSE(Parsed.steps[2].accessory.on);
    EXPECT_EQ(Parsed.steps[3].kind, SIM_STEP_PAUSE);
    EXPECT_EQ(Parsed.steps[3].timeUs, 50000);
    EXPECT_EQ(Parsed.steps[4].timeUs, 1500000);
    EXPECT_EQ(Parsed.steps[5].kind, SIM_STEP_SILENCE);
    EXPECT_EQ(Parsed.steps[5].timeUs, 20000);  // milliseconds unless told
    EXPECT_EQ(Parsed.steps[6].kind, SIM_STEP_STOP);
}

TEST(SimScenario, RepeatCopiesTheBlockSinceTheLastRepeat) {
    ASSERT_EQ(ParseError("loco 1 speed 1\n"
                         "pause 10ms\n"
                         "repeat 2\n"
                         "loco 2 speed 2\n"
                         "repeat 3\n"
                         "repeat 5\n"  // an empty block
                         "stop\n"),
              "ok");
    const int expected[] = {1, 0, 1, 0, 1, 0, 2, 2, 2, 2};  // 0 for the pause
    ASSERT_EQ(Parsed.count, 11);
    for (int i = 0; i < 10; i++) {
        if (expected[i] == 0)
            EXPECT_EQ(Parsed.steps[i].kind, SIM_STEP_PAUSE) << i;
        else
            EXPECT_EQ(Parsed.steps[i].loco.address, expected[i]) << i;
    }
    EXPECT_EQ(Parsed.steps[10].kind, SIM_STEP_STOP);

    EXPECT_EQ(ParseError("pause 1ms\nrepeat 4095\n"), "ok");
    EXPECT_EQ(Parsed.count, 4096);
    EXPECT_EQ(ParseError("pause 1ms\nrepeat 4095\npause 1ms\n"), "s.txt:3: more than 4096 steps");
    EXPECT_EQ(ParseError("pause 1ms\npause 1ms\nrepeat 4095\n"),
              "s.txt:3: repeat makes more than 4096 steps");
}

TEST(SimScenario, BadLinesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"lokomotive 3", "s.txt:1: unknown command 'lokomotive'"},
        {"loco 3\nloco 256", "s.txt:2: loco needs an address 0..255"},
        {"loco", "s.txt:1: loco needs an address 0..255"},
        {"loco 3 speed 15", "s.txt:1: speed needs a step 0..14"},
        {"loco 3 speed", "s.txt:1: speed needs a step 0..14"},
        {"loco 3 f1 maybe", "s.txt:1: f1 needs on or off"},
        {"loco 3 f5 on", "s.txt:1: unexpected 'f5' in a loco command"},
        {"loco 3 change forward", "s.txt:1: change and a direction on one line"},
        {"# fine\n\nloco 12 mm1\nloco 12 f2 on", "s.txt:4: f1..f4 need mm2"},
        {"accessory 0 red", "s.txt:1: accessory needs a number 1..1020 and red or green"},
        {"accessory 1021 red", "s.txt:1: accessory needs a number 1..1020 and red or green"},
        {"accessory 5 blue", "s.txt:1: accessory needs red or green, not 'blue'"},
        {"accessory 5 red on now", "s.txt:1: unexpected 'on' in an accessory command"},
        {"accessory decoder 3 output 8", "s.txt:1: decoder needs 'output 0..7'"},
        {"pause", "s.txt:1: pause needs one time such as 50ms"},
        {"pause 5min", "s.txt:1: pause needs one time such as 50ms"},
        {"silence -3ms", "s.txt:1: silence needs one time such as 50ms"},
        {"repeat many", "s.txt:1: repeat needs a count 0..4096"},
        {"stop now", "s.txt:1: unexpected 'now' after stop"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
}

TEST(SimScenario, Times) {
    struct Case {
        const char* text;
        long long us;  // -1: rejected
    } cases[] = {{"50ms", 50000}, {"1.5s", 1500000}, {"250us", 250},
                 {"7", 7000},     {"0", 0},          {"3600s", 3600000000LL},
                 {"3601s", -1},   {"-1", -1},        {"ms", -1},
                 {"5 ms", -1},    {"nan", -1}};
    for (const Case& c : cases) {
        long long us = -1;
        const bool ok = SimParseTime(c.text, 1000, &us);
        EXPECT_EQ(ok ? us : -1, c.us) << c.text;
    }
}

TEST(SimScenario, DefaultScenarioParses) {
    EXPECT_EQ(ParseError(SimDefaultScenario), "ok");
    EXPECT_GT(Parsed.count, 10);
}

}  // namespace
