// pelitrax-dump as a user runs it: trace files built with the encoder of
// tools/mm in a temporary folder, the program's stdout, stderr and exit
// status compared with what the man page promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"
#include "tools/dump/tests/decoded_commands.h"
#include "tools/dump/tests/text_check.h"
#include "tools/mm/mm_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
    int status;
    std::string out, err;
};

// pelitrax-dump (or `program`) running, its standard output and error
// read through pipes; killed and reaped if the test ends before it does.
struct Running {
    support::Child child;
    support::Pipe out, err;
};

// `inFd`: the program's standard input, -1 for none (/dev/null).
void Start(Running* run, const std::vector<std::string>& args, int inFd = -1,
           const char* program = PELITRAX_DUMP_BIN) {
    support::ChildLaunch launch;
    launch.argv = {program};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = inFd;
    launch.out = run->out.write;
    launch.err = run->err.write;
    run->child.Start(launch);
    run->out.CloseWrite();
    run->err.CloseWrite();
}

Result RunProgram(const char* program, const std::vector<std::string>& args) {
    Running run;
    Start(&run, args, -1, program);
    Result r;
    r.out = support::ReadToEnd(run.out.read);  // stderr stays small: the pipe cannot fill up
    r.err = support::ReadToEnd(run.err.read);
    r.status = run.child.Finish();
    return r;
}

Result RunTool(const std::vector<std::string>& args) {
    return RunProgram(PELITRAX_DUMP_BIN, args);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A filtered run's lines after the "recording started" line (none: a failure).
std::vector<std::string> LinesAfterHeader(std::vector<std::string> args, const std::string& path) {
    args.push_back(path);
    const Result r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// A trace in the making: header of 2000-03-02 14:30:00, then records.
struct Trace {
    Bytes bytes{0xE8, 0x7A, 0xBE, 0x38, 0x65, 0x05, 0x00};

    void Record(uint32_t ms, const uint8_t* chars, size_t count) {
        for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(ms >> (8 * i)));
        bytes.insert(bytes.end(), {0x65, 0x4F, static_cast<uint8_t>(count)});
        bytes.insert(bytes.end(), chars, chars + count);
    }
    // One locomotive command as its double packet, 4 ms apart.
    void Loco(uint32_t ms, const MmLocoCommand& command, int copies = 2) {
        MmTrit trits[MM_PACKET_TRITS];
        EXPECT_TRUE(MmEncodeLoco(command, trits));
        uint8_t chars[MM_LOCO_CHARS];
        MmLocoChars(trits, chars);
        for (int i = 0; i < copies; i++) Record(ms + 4 * i, chars, sizeof chars);
    }
    void Accessory(uint32_t ms, int number, bool green, bool on) {
        uint8_t chars[2 * MM_ACCESSORY_CHARS];
        decoded::AccessoryChars(number, green, on, chars);
        Record(ms, chars, sizeof chars);
    }
};

class DumpCli : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return path;
    }
    // Locomotive 34 in both formats, a function, an accessory, idle, an MM1
    // stop and a direction change, a lone copy, then a damaged second copy,
    // each followed by clean packets, and a remainder cut by a pause.
    Trace Scenario() {
        Trace t;
        t.Loco(12345, decoded::SpeedCommand(34, 4, MM_REVERSE, true, MM_FORMAT_MM2));
        MmLocoCommand f1 = decoded::SpeedCommand(34, 4, MM_FORWARD, true, MM_FORMAT_MM2);
        f1.kind = MM_LOCO_FUNCTION;
        f1.function = 1;
        f1.functionOn = true;
        t.Loco(12360, f1);
        t.Accessory(12380, 7, true, true);
        MmTrit idle[MM_PACKET_TRITS];
        MmIdleTrits(idle);
        uint8_t chars[MM_LOCO_CHARS];
        MmLocoChars(idle, chars);
        t.Record(12390, chars, sizeof chars);
        t.Record(12394, chars, sizeof chars);
        t.Loco(12400, decoded::SpeedCommand(255, 0, MM_FORWARD, false, MM_FORMAT_MM1));
        MmLocoCommand change = decoded::SpeedCommand(81, 0, MM_FORWARD, false, MM_FORMAT_MM1);
        change.kind = MM_LOCO_DIRECTION_CHANGE;
        t.Loco(12410, change);
        t.Loco(12420, change, 1);  // a lone copy
        t.Loco(12440, decoded::SpeedCommand(80, 9, MM_FORWARD, false, MM_FORMAT_MM1));
        t.Loco(12450, decoded::SpeedCommand(5, 2, MM_FORWARD, true, MM_FORMAT_MM1));
        t.Loco(12460, decoded::SpeedCommand(0, 9, MM_FORWARD, true, MM_FORMAT_MM2), 1);
        t.Loco(12464, decoded::SpeedCommand(0, 10, MM_FORWARD, true, MM_FORMAT_MM2),
               1);  // second copy differs
        t.Loco(12470, decoded::SpeedCommand(6, 7, MM_REVERSE, false, MM_FORMAT_MM2));
        t.Loco(12480, decoded::SpeedCommand(7, 1, MM_FORWARD, true, MM_FORMAT_MM2));
        t.Record(12490, chars, 9);
        return t;
    }
    support::TempDir tempDir{"dump_cli_test"};
    const std::string dir = tempDir.path;
};

TEST_F(DumpCli, TextLines) {
    const std::string path = Write("Pelitrax.TRC", Scenario().bytes);
    const Result r = RunTool({path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A packet's time is the record holding its last character.  Three
    // identical copies (81) cannot say which two are the pair: noise, as
    // is the pair whose copies differ and the remainder cut by the pause.
    const std::vector<std::string> expected = {
        "recording started 2000-03-02 14:30:00",
        "   12.349  loco 34 MM2  F0 on  reverse  step 4  x2",
        "   12.364  loco 34 MM2  F0 on  F1 on  step 4  x2",
        "   12.380  accessory 7  decoder 2 output 5  green  on  x2",
        "   12.394  idle  x2",
        "   12.404  loco 255 MM1  F0 off  stop  x2",
        "   12.410  noise  54 chars in 10 ms  mismatch",
        "   12.444  loco 80 MM1  F0 off  step 9  x2",
        "   12.454  loco 5 MM1  F0 on  step 2  x2",
        "   12.460  noise  36 chars in 4 ms  mismatch",
        "   12.474  loco 6 MM2  F0 off  reverse  step 7  x2",
        "   12.484  loco 7 MM2  F0 on  forward  step 1  x2",
        "   12.490  noise  9 chars in 0 ms  cut off",
    };
    EXPECT_EQ(Lines(r.out), expected);

    // The default file name, and --all with --raw.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const Result byDefault = RunTool({});
    const Result all = RunTool({"--all", "--raw"});
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(byDefault.out, r.out);
    const std::vector<std::string> lines = Lines(all.out);
    ASSERT_EQ(lines.size(), 1u + 23u);
    EXPECT_EQ(lines[1],
              "   12.345  loco 34 MM2  F0 on  reverse  step 4  "
              "00 00 00 3F 3F 3F 00 00 00 00 00 00 3F 3F 00 00 3F 00");
    EXPECT_EQ(lines[2].substr(0, 44), "   12.349  loco 34 MM2  F0 on  reverse  step");
}

TEST_F(DumpCli, JsonLinesAndCsv) {
    const std::string path = Write("t.TRC", Scenario().bytes);
    const Result json = RunTool({"--format", "json", path});
    EXPECT_EQ(json.status, 0);
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "{\"kind\":\"header\",\"start\":\"2000-03-02T14:30:00\"}");
    for (const char* field :
         {"\"t\":12349,", "\"kind\":\"loco\"", "\"format\":\"MM2\"", "\"address\":34,",
          "\"f0\":true,", "\"speed\":4,", "\"direction\":\"reverse\"", "\"functions\":{}",
          "\"copies\":2,", "\"mismatch\":false,",
          "\"raw\":\"0000003F3F3F0000000000003F3F00003F00\""})
        EXPECT_NE(lines[1].find(field), std::string::npos) << field << " in " << lines[1];
    EXPECT_NE(lines[2].find("\"direction\":null,\"functions\":{\"f1\":true}"), std::string::npos)
        << lines[2];
    for (const char* field : {"\"kind\":\"accessory\"", "\"accessory\":7,", "\"output\":5,",
                              "\"color\":\"green\"", "\"on\":true", "\"address\":2,"})
        EXPECT_NE(lines[3].find(field), std::string::npos) << field << " in " << lines[3];
    EXPECT_EQ(lines[6].rfind("{\"t\":12410,\"kind\":\"noise\",\"end\":12420,\"chars\":54,"
                             "\"unclear\":0,\"what\":\"mismatch\",\"raw\":\"",
                             0),
              0u)
        << lines[6];
    EXPECT_NE(lines[12].find("\"chars\":9,\"unclear\":0,\"what\":\"cut off\""), std::string::npos);

    const Result csv = RunTool({"--format=csv", path});
    EXPECT_EQ(csv.status, 0);
    const std::vector<std::string> rows = Lines(csv.out);
    // A header row, then data rows of its shape only: the recording's
    // start is a column of every row.
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0],
              "t,kind,format,address,f0,speed,direction,f1,f2,f3,f4,accessory,output,color,on,"
              "copies,mismatch,detail,raw,start");
    for (const std::string& row : rows) {
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << row;
        if (&row != &rows[0]) {
            EXPECT_EQ(row.substr(row.size() - 20), ",2000-03-02T14:30:00") << row;
        }
    }
    EXPECT_EQ(rows[1],
              "12349,loco,MM2,34,true,4,reverse,,,,,,,,,2,false,,"
              "0000003F3F3F0000000000003F3F00003F00,2000-03-02T14:30:00");
    EXPECT_EQ(rows[3].substr(0, 50), "12380,accessory,,2,,,,,,,,7,5,green,true,2,false,,");
    EXPECT_EQ(rows[6].rfind("12410,noise,,,,,,,,,,,,,,,,mismatch (54 chars to 12.420 s),", 0), 0u)
        << rows[6];
}

TEST_F(DumpCli, FiltersAndStatistics) {
    const std::string path = Write("t.TRC", Scenario().bytes);
    // Address 34's two commands, and the three noise lines: where a command
    // for it may have been lost.
    const Result only34 = RunTool({"--address", "34", path});
    ASSERT_EQ(Lines(only34.out).size(), 6u);
    EXPECT_NE(Lines(only34.out)[2].find("F1 on"), std::string::npos);
    EXPECT_NE(Lines(only34.out)[3].find("noise"), std::string::npos);
    // A list of any length: nothing is cut off at its end.
    std::string longList;
    for (int i = 0; i < 20; i++) longList += "idle,";
    const Result kinds = RunTool({"--kind", longList + "accessory", path});
    const std::vector<std::string> lines = Lines(kinds.out);
    ASSERT_EQ(lines.size(), 3u) << kinds.err;
    EXPECT_NE(lines[1].find("accessory 7"), std::string::npos);
    EXPECT_NE(lines[2].find("idle"), std::string::npos);

    const Result stats = RunTool({"--stats", path});
    EXPECT_EQ(stats.status, 0);
    for (const char* text :
         {"recording started  2000-03-02 14:30:00\n",
          "records            23 from 12.345 to 12.490 s, 158 per second\n",
          "longest gap        20 ms", "commands           9\n", "  loco             7\n",
          "  accessory        1\n", "  idle             1\n", "  noise            3\n",
          "mismatches         2\n",
          // 22 records of 18 and one of 9; 7 + 1 locomotive and 1 accessory double packets.
          "signal quality\n  characters       405, 75.5 % in decoded packets\n",
          "  disturbances     3 (mismatch 2, cut off 1)\n", "  realignments     2\n",
          "  verdict          poor: ",
          "       34         2  MM2     4      reverse    on   on   -    -    -\n",
          "      255         1  MM1     stop   -          off  -    -    -    -\n",
          "        5         1  MM1     2      -          on   -    -    -    -\n",
          "        2         1  accessory 7  decoder 2 output 5  green  on\n"})
        EXPECT_NE(stats.out.find(text), std::string::npos) << text << "\n" << stats.out;
}

// A second copy damaged anywhere, or a lone copy, is one noise line, not
// a command; the packets after it are decoded again.
TEST_F(DumpCli, DamagedOrLoneCopiesAreOneNoiseLine) {
    const MmLocoCommand loco34 = decoded::SpeedCommand(34, 4, MM_REVERSE, true, MM_FORMAT_MM2);
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeLoco(loco34, trits));
    uint8_t unreadable[MM_LOCO_CHARS];
    MmLocoChars(trits, unreadable);
    unreadable[3] = 0x0B;  // three bits: no MM bit gives it
    MmLocoCommand loco130 = loco34;
    loco130.address = 130;  // the same data, address trits hit

    struct Case {
        const char* name;
        Trace trace;
        std::vector<std::string> lines;  // after the header line
        const char* mismatches;
    };
    Case cases[] = {
        {"second copy unreadable",
         {},
         {"    1.000  noise  36 chars in 4 ms  unclear characters",
          "    2.004  loco 5 MM1  F0 off  step 1  x2"},
         "mismatches         0\n"},
        {"second copy of another address",
         {},
         {"    1.000  noise  36 chars in 4 ms  mismatch",
          "    2.004  loco 5 MM1  F0 off  step 1  x2"},
         "mismatches         1\n"},
        {"a copy lost",
         {},
         {"    1.000  noise  18 chars in 0 ms  mismatch",
          "    1.008  loco 130 MM2  F0 on  reverse  step 4  x2",
          "    2.004  loco 5 MM1  F0 off  step 1  x2"},
         "mismatches         1\n"},
    };
    cases[0].trace.Loco(1000, loco34, 1);
    cases[0].trace.Record(1004, unreadable, sizeof unreadable);
    cases[1].trace.Loco(1000, loco34, 1);
    cases[1].trace.Loco(1004, loco130, 1);
    cases[2].trace.Loco(1000, loco34, 1);
    cases[2].trace.Loco(1004, loco130, 2);
    for (Case& c : cases) {
        c.trace.Loco(2000, decoded::SpeedCommand(5, 1, MM_FORWARD, false, MM_FORMAT_MM1));
        const std::string path = Write("copies.TRC", c.trace.bytes);
        const Result r = RunTool({path});
        EXPECT_EQ(r.status, 0) << c.name;
        std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty()) << c.name;
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines) << c.name;
        const Result stats = RunTool({"--stats", path});
        EXPECT_NE(stats.out.find(c.mismatches), std::string::npos) << c.name << "\n" << stats.out;
    }
}

TEST_F(DumpCli, BadFilesMessageOffsetAndStatus2) {
    Trace good = Scenario();
    Bytes truncated = good.bytes;
    truncated.resize(truncated.size() - 3);  // the partial record at the end
    Bytes random(3000);
    for (size_t i = 0; i < random.size(); i++) random[i] = static_cast<uint8_t>(i * 7919 % 251);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
        size_t linesBefore;
    };
    const size_t lastRecord = good.bytes.size() - 16;
    const std::string cutAt = "byte " + std::to_string(lastRecord) +
                              ": the file ends 13 bytes into a 16-byte record, expected 3 more";
    const Case cases[] = {
        {"empty", {}, "byte 0: the file is empty, expected a 7-byte header record", 0},
        {"cut header",
         {0xE8, 0x7A, 0xBE, 0x38, 0x65},
         "byte 0: the file ends 5 bytes into the 7-byte header record",
         0},
        {"truncated", truncated, cutAt.c_str(), 12},
        {"random", random, "byte 4: tag 0x32, expected 0x65", 0},
    };
    for (const Case& c : cases) {
        const std::string path = Write(std::string(c.name) + ".TRC", c.bytes);
        const Result r = RunTool({path});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "pelitrax-dump: " + path + ": " + c.message + "\n") << c.name;
        EXPECT_EQ(Lines(r.out).size(), c.linesBefore) << c.name << "\n" << r.out;
        EXPECT_EQ(RunTool({"--stats", path}).status, 2) << c.name;
    }
    // A header and nothing else is a recording that caught no packet.
    Trace empty;
    const Result header = RunTool({Write("header.TRC", empty.bytes)});
    EXPECT_EQ(header.status, 0);
    EXPECT_EQ(header.out, "recording started 2000-03-02 14:30:00\n");
}

TEST_F(DumpCli, UsageAndIoErrors) {
    for (const char* option : {"--help", "-h"}) {
        const Result help = RunTool({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: pelitrax-dump [options] [FILE]\n", 0), 0u);
    }
    for (const char* option : {"--version", "-V"}) {
        const Result version = RunTool({option});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "pelitrax-dump " PELITRAX_VERSION_TEXT "\n");
    }
    // The generator answers the same way (its other options are its own tests').
    for (const char* option : {"--help", "-h"}) {
        const Result help = RunProgram(PELITRAX_SIM_BIN, {option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: pelitrax-sim", 0), 0u) << help.out.substr(0, 80);
    }
    const Result simVersion = RunProgram(PELITRAX_SIM_BIN, {"--version"});
    EXPECT_EQ(simVersion.out, "pelitrax-sim " PELITRAX_VERSION_TEXT "\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--format", "xml"}, "unknown format 'xml' (text, csv, json or vcd)"},
        {{"--loco", "256"}, "--loco needs addresses from 0 to 255"},
        {{"--loco", "3,"}, "--loco needs addresses from 0 to 255"},
        {{"--accessory", "0"}, "--accessory needs accessory numbers from 1 to 1020"},
        {{"--accessory", "1021"}, "--accessory needs accessory numbers from 1 to 1020"},
        {{"--from", "-1"},
         "--from and --to need seconds such as 12.5 or a time such as 14:03, not '-1'"},
        {{"--to", "1.2345"},
         "--from and --to need seconds such as 12.5 or a time such as 14:03, not '1.2345'"},
        {{"--to", "14:30:12.4"},
         "--from and --to need seconds such as 12.5 or a time such as 14:03, not '14:30:12.4'"},
        {{"--time", "local"}, "--time is seconds or wall, not 'local'"},
        {{"--stats", "--format", "csv"}, "--stats is text or one JSON object, not 'csv'"},
        {{"--changes", "--format", "vcd"}, "--changes and --format vcd"},
        {{"--changes", "--all"}, "--changes and --all"},
        {{"--live", "--stats"}, "--live is a view of its own"},
        {{"--live", "x"}, "--live needs a terminal on standard output"},
        {{"--address", "256"}, "address '256' is not a number from 0 to 255"},
        {{"--kind", "train"}, "unknown kind 'train'"},
        {{"--kind", ""}, "unknown kind ''"},
        {{"--kind", "idle,"}, "unknown kind 'idle,'"},
        {{"--bogus"}, "unknown or incomplete option '--bogus'"},
        {{"-qa", "x"}, "unknown or incomplete option '-q'"},
        {{"--raw", "-aq"}, "unknown or incomplete option '-q'"},
        {{"x", "--all=3"}, "unknown or incomplete option '--all=3'"},
        {{"-a", "--format"}, "unknown or incomplete option '--format'"},
        {{"a", "b"}, "more than one file given ('b')"},
    };
    for (const Case& c : cases) {
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err.rfind(std::string("pelitrax-dump: ") + c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'pelitrax-dump --help'"), std::string::npos) << c.args[0];
    }
    const Result missing = RunTool({dir + "/none.TRC"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pelitrax-dump: " + dir + "/none.TRC: No such file or directory\n");
    const Result folder = RunTool({dir});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "pelitrax-dump: " + dir + ": Is a directory\n");
}

// Reads from `fd` until `count` lines have arrived or `ms` have passed.
std::string ReadLines(int fd, size_t count, int ms) {
    std::string text;
    for (int waited = 0; waited < ms && Lines(text).size() < count; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, n);
        }
    }
    return text;
}

// A packet is shown once the stream has confirmed it: here when the next
// packet begins and ends with other characters than it does.
TEST_F(DumpCli, FollowPrintsRecordsAsTheFileGrows) {
    Trace t;
    t.Loco(100, decoded::SpeedCommand(5, 3, MM_FORWARD, true, MM_FORMAT_MM2));
    t.Loco(200, decoded::SpeedCommand(6, 7, MM_REVERSE, false, MM_FORMAT_MM2));
    t.Loco(300, decoded::SpeedCommand(7, 2, MM_FORWARD, false, MM_FORMAT_MM2));
    const size_t firstPart = t.bytes.size() + 10;
    t.Loco(400, decoded::SpeedCommand(9, 7, MM_FORWARD, false, MM_FORMAT_MM2));
    const std::string path = dir + "/grow.TRC";
    const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, t.bytes.data(), firstPart), static_cast<ssize_t>(firstPart));

    Running dump;
    Start(&dump, {"--follow", path});
    ASSERT_GT(dump.child.Pid(), 0);
    // Generous deadlines: the program looks at the file every 200 ms, and a
    // loaded machine may take longer; the test only waits that long on failure.
    const std::string first = ReadLines(dump.out.read, 3, 10000);
    EXPECT_EQ(first,
              "recording started 2000-03-02 14:30:00\n"
              "    0.104  loco 5 MM2  F0 on  forward  step 3  x2\n"
              "    0.204  loco 6 MM2  F0 off  reverse  step 7  x2\n");
    ASSERT_EQ(write(writer, t.bytes.data() + firstPart, t.bytes.size() - firstPart),
              static_cast<ssize_t>(t.bytes.size() - firstPart));
    const std::string second = ReadLines(dump.out.read, 1, 10000);
    EXPECT_EQ(second, "    0.304  loco 7 MM2  F0 off  forward  step 2  x2\n");

    // Still running: an incomplete last record is no error while following.
    EXPECT_TRUE(dump.child.Running());
    dump.child.Signal(SIGTERM);
    EXPECT_EQ(dump.child.Finish(), 0);
    EXPECT_EQ(support::ReadToEnd(dump.err.read), "");
    close(writer);
}

// True once `pid` catches `signal` (its handler is installed), read from
// /proc/PID/status; a signal sent earlier would simply kill it.
bool Catches(pid_t pid, int signal, int ms) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    for (int waited = 0; waited < ms; waited += 5) {
        if (access(path.c_str(), F_OK) != 0) return false;
        const std::string status = support::Contents(path);
        const size_t at = status.find("SigCgt:");
        if (at != std::string::npos &&
            std::stoull(status.substr(at + 7), nullptr, 16) >> (signal - 1) & 1)
            return true;
        usleep(5000);
    }
    return false;
}

// Ctrl-C or SIGTERM ends following like the end of a file: what the
// aligner holds and the statistics are printed, exit status 0.
TEST_F(DumpCli, FollowEndsOnSigintOrSigtermWithStatsAndHeldRecord) {
    Trace lone;
    lone.Loco(100, decoded::SpeedCommand(5, 3, MM_FORWARD, true, MM_FORMAT_MM2));
    lone.Loco(200, decoded::SpeedCommand(6, 7, MM_FORWARD, false, MM_FORMAT_MM1),
              1);  // no second copy yet
    const std::string scenario = Write("scenario.TRC", Scenario().bytes);
    const std::string held = Write("held.TRC", lone.bytes);
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::vector<const char*> expected;
    };
    const Case cases[] = {
        {{"--follow", "--stats", scenario},
         SIGTERM,
         {"records            23 from 12.345 to 12.490 s", "commands           9\n",
          "mismatches         2\n",
          "       34         2  MM2     4      reverse    on   on   -    -    -\n"}},
        {{"--follow", "--stats", held},
         SIGINT,
         {"commands           1\n", "  noise            1\n"}},
        {{"-f", held},
         SIGINT,
         {"    0.104  loco 5 MM2  F0 on  forward  step 3  x2\n",
          "    0.200  noise  18 chars in 0 ms  cut off\n"}},
        {{"--follow", held}, SIGTERM, {"    0.200  noise  18 chars in 0 ms  cut off\n"}},
    };
    for (const Case& c : cases) {
        Running dump;
        Start(&dump, c.args);
        ASSERT_GT(dump.child.Pid(), 0);
        EXPECT_TRUE(Catches(dump.child.Pid(), c.signal, 10000)) << c.args[0];
        dump.child.Signal(c.signal);
        const std::string out = support::ReadToEnd(dump.out.read);
        const std::string err = support::ReadToEnd(dump.err.read);
        EXPECT_EQ(dump.child.Finish(), 0) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(err, "");
        for (const char* text : c.expected)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
}

// Following standard input: a pipe whose writer has closed it ends the
// run like the end of a file.
TEST_F(DumpCli, FollowingAPipeEndsWithItsWriter) {
    Trace t;
    t.Loco(100, decoded::SpeedCommand(5, 3, MM_FORWARD, true, MM_FORMAT_MM2));
    t.Loco(200, decoded::SpeedCommand(6, 7, MM_FORWARD, false, MM_FORMAT_MM1), 1);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // the program holds no write end of its own
    Running dump;
    Start(&dump, {"--follow", "-"}, in[0]);
    ASSERT_GT(dump.child.Pid(), 0);
    close(in[0]);
    ASSERT_EQ(write(in[1], t.bytes.data(), t.bytes.size()), static_cast<ssize_t>(t.bytes.size()));
    close(in[1]);
    // 10 s only for a loaded machine; a run that keeps waiting is the fault.
    const std::string out = ReadLines(dump.out.read, 4, 10000);  // three come, then the end
    EXPECT_EQ(dump.child.Finish(std::chrono::seconds(10)), 0) << "still following a closed pipe?";
    EXPECT_EQ(out,
              "recording started 2000-03-02 14:30:00\n"
              "    0.104  loco 5 MM2  F0 on  forward  step 3  x2\n"
              "    0.200  noise  18 chars in 0 ms  cut off\n");
}

// ---- the views for people at a layout ----

MmLocoCommand Function(int address, int speed, int function, bool on) {
    MmLocoCommand c = decoded::SpeedCommand(address, speed, MM_FORWARD);
    c.kind = MM_LOCO_FUNCTION;
    c.function = function;
    c.functionOn = on;
    return c;
}

// A central unit's stream with known changes among its refreshes:
// locomotive 34 speeds up and turns F1 on (first heard of: no change line),
// accessory 5 is switched and released, locomotive 12 (MM1) turns round
// (three copies of the change).
Trace ChangesScenario() {
    Trace t;
    uint32_t ms = 1000;
    const auto refresh = [&](int times) {
        for (int i = 0; i < times; i++) {
            t.Loco(ms, decoded::SpeedCommand(34, 4, MM_FORWARD, true, MM_FORMAT_MM2));
            t.Loco(ms + 10, decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
            ms += 20;
        }
    };
    refresh(5);
    t.Loco(2000, decoded::SpeedCommand(34, 7, MM_FORWARD, true, MM_FORMAT_MM2));
    t.Loco(2010, decoded::SpeedCommand(34, 7, MM_FORWARD, true, MM_FORMAT_MM2));
    t.Loco(2100, Function(34, 7, 1, true));
    t.Accessory(2200, 5, true, true);
    t.Accessory(2210, 5, true, true);
    t.Accessory(2300, 5, true, false);
    MmLocoCommand turn = decoded::SpeedCommand(12, 0, MM_FORWARD, false, MM_FORMAT_MM1);
    turn.kind = MM_LOCO_DIRECTION_CHANGE;
    for (int i = 0; i < 3; i++) t.Loco(2400 + 10 * i, turn);
    t.Loco(2500, decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
    t.Loco(2600, decoded::SpeedCommand(34, 7, MM_FORWARD, true, MM_FORMAT_MM2));
    return t;
}

// Locomotives 34, 12 (MM1) and 78 refreshed every 100 ms; from 6.0 to 8.4 s every
// copy of 78's packets is unreadable (a spike in each), so the command
// that set it to step 4 at 6.45 s is inside noise; 8.45 s is the first
// sighting after it.
Trace BlindScenario() {
    Trace t;
    for (uint32_t ms = 1000; ms < 10000; ms += 100) {
        t.Loco(ms, decoded::SpeedCommand(34, 2, MM_FORWARD, true, MM_FORMAT_MM2));
        t.Loco(ms + 25, decoded::SpeedCommand(12, 5, MM_FORWARD, false, MM_FORMAT_MM1));
        const MmLocoCommand c78 =
            decoded::SpeedCommand(78, ms >= 6400 ? 4 : 0, MM_FORWARD, true, MM_FORMAT_MM2);
        if (ms < 6000 || ms > 8400) {
            t.Loco(ms + 50, c78);
            continue;
        }
        MmTrit trits[MM_PACKET_TRITS];
        EXPECT_TRUE(MmEncodeLoco(c78, trits));
        uint8_t chars[MM_LOCO_CHARS];
        MmLocoChars(trits, chars);
        chars[3] = 0x0B;  // three bits: no MM bit gives it
        t.Record(ms + 50, chars, sizeof chars);
        t.Record(ms + 54, chars, sizeof chars);
    }
    return t;
}

TEST_F(DumpCli, EveryViewShowsWhereTheDecoderWasBlind) {
    const std::string path = Write("blind.TRC", BlindScenario().bytes);
    const std::string noise = "    6.050  noise  2628 chars in 2404 ms  unclear characters";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // after the "recording started" line
    } cases[] = {
        // The listed locomotive's blind span, the noise that made it.
        {{"--changes", "--loco", "78"},
         {"    1.054  loco 78  new  MM2  step 0  forward  F0 on", noise,
          "    8.554  loco 78  unseen from 5.954 to 8.554 s (noise)",
          "    8.554  loco 78  step 0 -> 4"}},
        // Every decoder on the line: the noise says where, no span per decoder.
        {{"--changes", "--from", "6"},
         {"    6.004  loco 34  new  MM2  step 2  forward  F0 on",
          "    6.029  loco 12  new  MM1  step 5  F0 off", noise,
          "    8.554  loco 78  new  MM2  step 4  forward  F0 on"}},
        // A window that begins inside the noise, lists that the noise belongs to none of.
        {{"--from", "6.1", "--to", "6.12"}, {noise}},
        {{"--loco", "78", "--from", "6.1", "--to", "6.12"}, {noise}},
        {{"--accessory", "5", "--changes"}, {noise}},
        {{"--kind", "loco", "--from", "6.1", "--to", "6.12"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesAfterHeader(c.args, path), c.lines) << c.args[0];
    // JSON and CSV carry the spans as rows of their own.
    const Result json = RunTool({"--changes", "--loco", "78", "--format", "json", path});
    const std::vector<std::string> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), 5u) << json.out;
    for (const std::string& line : objects) EXPECT_TRUE(text_check::IsJson(line)) << line;
    EXPECT_EQ(objects[2].rfind("{\"t\":6050,\"kind\":\"noise\",\"end\":8454,", 0), 0u)
        << objects[2];
    EXPECT_EQ(objects[3],
              "{\"t\":8554,\"kind\":\"unseen\",\"of\":\"loco\",\"address\":78,\"from\":5954,"
              "\"to\":8554}");
    const Result csv = RunTool({"--changes", "--loco", "78", "--format", "csv", path});
    const std::vector<std::string> rows = Lines(csv.out);
    for (const std::string& row : rows)
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 9) << row;
    for (const char* row : {"6050,noise,,,,,unclear characters,6050,8454,2000-03-02T14:30:00",
                            "8554,loco,78,,,,unseen,5954,8554,2000-03-02T14:30:00"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row << "\n" << csv.out;
}

// An empty file is an error alone, with --stats too; a noise stretch longer
// than what the decoder hands on says how much of its raw text is cut.
TEST_F(DumpCli, EmptyFileStatsAndCutNoiseAreSaidPlainly) {
    const std::string empty = Write("empty.TRC", {});
    for (const char* format : {"text", "json"}) {
        const Result r = RunTool({"--stats", "--format", format, empty});
        EXPECT_EQ(r.status, 2) << format;
        EXPECT_EQ(r.out, "") << format;
        EXPECT_EQ(r.err, "pelitrax-dump: " + empty +
                             ": byte 0: the file is empty, expected a 7-byte header record\n");
    }
    const std::string blind = Write("blind.TRC", BlindScenario().bytes);
    const Result json = RunTool({"--format", "json", "--kind", "noise", blind});
    const std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_TRUE(text_check::IsJson(lines[1])) << lines[1];
    EXPECT_NE(lines[1].find("\"chars\":2628,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\",\"raw_cut\":2592,"), std::string::npos) << lines[1];
    const Result text = RunTool({"--raw", "--kind", "noise", blind});
    EXPECT_NE(text.out.find(" ... (2592 more)\n"), std::string::npos) << text.out;
}

// Per reason the noise events and their characters, in the text and the
// JSON statistics: a refresh of three locomotives on a line that never
// pauses, with one character lost in one double packet and a spike in
// another.  The records are cut by count, as the recorder cuts a busy line.
TEST_F(DumpCli, StatsCountNoiseByReason) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 24; i++) {
        // Packets that begin and end unlike each other prove their boundaries.
        const MmLocoCommand refresh[] = {
            decoded::SpeedCommand(34, 1 + i % 5, MM_REVERSE, true, MM_FORMAT_MM2),
            decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1),
            decoded::SpeedCommand(78, 9, MM_FORWARD, false, MM_FORMAT_MM2),
        };
        MmTrit trits[MM_PACKET_TRITS];
        ASSERT_TRUE(MmEncodeLoco(refresh[i % 3], trits));
        uint8_t chars[MM_LOCO_CHARS];
        MmLocoChars(trits, chars);
        for (int copy = 0; copy < 2; copy++)
            stream.insert(stream.end(), chars, chars + sizeof chars);
    }
    constexpr size_t DOUBLE = 2 * MM_LOCO_CHARS;
    stream[14 * DOUBLE + 5] = 0x0B;                  // a spike: no MM bit gives it
    stream.erase(stream.begin() + 6 * DOUBLE + 20);  // an overrun lost one
    Trace t;
    uint32_t ms = 1000;
    for (size_t at = 0; at < stream.size(); at += MM_LOCO_CHARS, ms += 4)
        t.Record(ms, stream.data() + at, std::min<size_t>(MM_LOCO_CHARS, stream.size() - at));
    const std::string path = Write("reasons.TRC", t.bytes);

    const Result text = RunTool({"--stats", path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  noise by reason            events  characters\n"
                            "    lost character               1          35\n"
                            "    unclear characters           1          36\n"
                            "  realignments"),
              std::string::npos)
        << text.out;
    const Result json = RunTool({"--stats", "--format", "json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(text_check::IsJson(json.out)) << json.out;
    EXPECT_NE(json.out.find("\"reasons\":{\"lost character\":{\"events\":1,\"characters\":35},"
                            "\"extra character\":{\"events\":0,\"characters\":0},"
                            "\"mismatch\":{\"events\":0,\"characters\":0},"
                            "\"unclear characters\":{\"events\":1,\"characters\":36},"
                            "\"foreign signal\":{\"events\":0,\"characters\":0},"
                            "\"cut off\":{\"events\":0,\"characters\":0},"
                            "\"alignment not proven\":{\"events\":0,\"characters\":0},"
                            "\"periodic\":{\"events\":0,\"characters\":0}}"),
              std::string::npos)
        << json.out;
    // The same noise as the listing's lines show it.
    EXPECT_EQ(LinesAfterHeader({"--kind", "noise"}, path),
              (std::vector<std::string>{"    1.048  noise  35 chars in 4 ms  lost character",
                                        "    1.108  noise  36 chars in 8 ms  unclear characters"}));
}

// Two turnouts among a refresh: 5 switched on with its second double
// packet damaged, then off; 6 switched on, its release damaged in every copy.
Trace TurnoutScenario() {
    Trace t;
    for (uint32_t ms = 1000; ms < 4000; ms += 100) {
        t.Loco(ms, decoded::SpeedCommand(34, 2, MM_FORWARD, true, MM_FORMAT_MM2));
        t.Loco(ms + 10, decoded::SpeedCommand(12, 5, MM_FORWARD, false, MM_FORMAT_MM1));
    }
    const auto turnout = [&t](uint32_t ms, int number, bool green, bool on, bool damaged) {
        uint8_t chars[2 * MM_ACCESSORY_CHARS];
        decoded::AccessoryChars(number, green, on, chars);
        if (damaged) chars[5] = 0x0B;  // no MM bit gives it
        t.Record(ms, chars, sizeof chars);
    };
    for (int i = 0; i < 3; i++) turnout(1530 + 20 * i, 5, true, true, i == 1);
    for (int i = 0; i < 3; i++) turnout(1730 + 20 * i, 5, true, false, false);
    for (int i = 0; i < 3; i++) turnout(2530 + 20 * i, 6, false, true, false);
    for (int i = 0; i < 3; i++) turnout(2730 + 20 * i, 6, false, false, true);
    // Records in stamp order, as the recorder writes them.
    return t;
}

TEST_F(DumpCli, LedgerPerLocomotiveAndTurnout) {
    const std::string blind = Write("blind.TRC", BlindScenario().bytes);
    const Result loco = RunTool({"--ledger", "--loco", "78", blind});
    EXPECT_EQ(loco.status, 0) << loco.err;
    const std::string spans =
        "  longest without a refresh  2600 ms, from 5.954 to 8.554 s\n"
        "  unseen in noise  1 time\n";
    const std::string after =
        "    8.554  loco 78  unseen from 5.954 to 8.554 s (noise)\n"
        "    8.554  loco 78  step 0 -> 4\n";
    EXPECT_EQ(loco.out, "loco 78  MM2  first seen 1.054 s, last seen 9.954 s, 65 commands\n" +
                            spans + "    1.054  loco 78  new  MM2  step 0  forward  F0 on\n" +
                            after);
    // Around 15 s: from 5 s on; the state it had then is its first line.
    const Result around = RunTool({"--ledger", "--loco", "78", "--at", "15", blind});
    EXPECT_EQ(around.out, "loco 78  MM2  first seen 5.054 s, last seen 9.954 s, 25 commands\n" +
                              spans + "    5.054  loco 78  new  MM2  step 0  forward  F0 on\n" +
                              after);
    const Result json = RunTool({"--ledger", "--format", "json", blind});
    EXPECT_TRUE(text_check::IsJson(json.out)) << json.out;
    for (const char* member : {"\"address\":78,\"format\":\"MM2\",\"first_seen\":1054,\"last_"
                               "seen\":9954,\"commands\":65,"
                               "\"longest_gap\":{\"from\":5954,\"to\":8554}",
                               ",{\"t\":8554,\"kind\":\"unseen\",\"of\":\"loco\",\"address\":78,"
                               "\"from\":5954,\"to\":8554}"})
        EXPECT_NE(json.out.find(member), std::string::npos) << member << "\n" << json.out;

    // A turnout's damaged packet at its place; a release never decoded is a question.
    const std::string path = Write("turnouts.TRC", TurnoutScenario().bytes);
    const Result turnouts = RunTool({"--ledger", "--accessory", "5,6", path});
    EXPECT_EQ(turnouts.out,
              "turnout 5 green  decoder 2 output 1\n"
              "    1.530  on: 2 decoded, 1 damaged\n"
              "    1.730  off: 3 decoded\n"
              "turnout 6 red  decoder 2 output 2\n"
              "    2.530  on: 3 decoded  (off not seen)\n");
    const Result turnoutsJson = RunTool({"--ledger", "--accessory", "6", "--format", "json", path});
    EXPECT_TRUE(text_check::IsJson(turnoutsJson.out)) << turnoutsJson.out;
    EXPECT_NE(turnoutsJson.out.find("{\"t\":2530,\"end\":2570,\"on\":true,\"decoded\":3,"
                                    "\"damaged\":0,\"off_seen\":false}"),
              std::string::npos)
        << turnoutsJson.out;
    // A locomotive keeps its first 4096 changes and counts the rest.
    Trace busy;
    for (uint32_t i = 0; i < 4200; i++) {
        busy.Loco(1000 + 20 * i, decoded::SpeedCommand(34, 1 + i % 2, MM_FORWARD));
        busy.Loco(1010 + 20 * i, decoded::SpeedCommand(12, 5, MM_FORWARD, false, MM_FORMAT_MM1));
    }
    const Result kept = RunTool({"--ledger", "--loco", "34", Write("busy.TRC", busy.bytes)});
    const std::vector<std::string> keptLines = Lines(kept.out);
    ASSERT_EQ(keptLines.size(), 3u + 4096u + 1u) << kept.out.substr(0, 400);
    EXPECT_EQ(keptLines.back(), "  ... 104 later changes and spans not kept (the first 4096 are)");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--ledger", "--stats"},
                                               {"--ledger", "--format", "csv"},
                                               {"--at", "5", "--from", "2"}})
        EXPECT_EQ(RunTool(args).status, 2) << args[0] << " " << args[1];
}

TEST_F(DumpCli, ChangesPrintExactlyTheChangesInEveryFormat) {
    const std::string path = Write("changes.TRC", ChangesScenario().bytes);
    const Result text = RunTool({"--changes", path});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "recording started 2000-03-02 14:30:00\n"
              "    1.004  loco 34  new  MM2  step 4  forward  F0 on\n"
              "    1.014  loco 12  new  MM1  step 3  F0 off\n"
              "    2.004  loco 34  step 4 -> 7\n"
              "    2.200  accessory 5  decoder 2 output 1  green  new  on\n"
              "    2.300  accessory 5  decoder 2 output 1  green  on -> off\n"
              "    2.404  loco 12  direction change\n");

    const Result json = RunTool({"--changes", "--format", "json", path});
    const std::vector<std::string> objects = Lines(json.out);
    // The header object and the six changes (F1 first heard of is none).
    ASSERT_EQ(objects.size(), 7u) << json.out;
    for (const std::string& line : objects) EXPECT_TRUE(text_check::IsJson(line)) << line;
    EXPECT_NE(objects[3].find("\"changes\":{\"speed\":[4,7]}"), std::string::npos) << objects[3];

    const Result csv = RunTool({"--changes", "--format", "csv", path});
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "t,kind,address,accessory,output,color,field,old,new,start");
    for (const std::string& row : rows)
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 9) << row;
    EXPECT_NE(std::find(rows.begin(), rows.end(), "2004,loco,34,,,,speed,4,7,2000-03-02T14:30:00"),
              rows.end())
        << csv.out;
}

TEST_F(DumpCli, FiltersApplyToChangesListingsAndStatistics) {
    const std::string path = Write("changes.TRC", ChangesScenario().bytes);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // after the "recording started" line
    } cases[] = {
        {{"--changes", "--loco", "12"},
         {"    1.014  loco 12  new  MM1  step 3  F0 off", "    2.404  loco 12  direction change"}},
        // Accessory 5 is on decoder 2; locomotive 2 would be another.
        {{"--changes", "--accessory", "5"},
         {"    2.200  accessory 5  decoder 2 output 1  green  new  on",
          "    2.300  accessory 5  decoder 2 output 1  green  on -> off"}},
        {{"--changes", "--accessory", "6"}, {}},
        {{"--changes", "--loco", "34", "--accessory", "5", "--from", "2.05", "--to", "2.2"},
         // Inside a window a decoder's first command shows its whole state.
         {"    2.104  loco 34  new  MM2  step 7  F0 on  F1 on",
          "    2.200  accessory 5  decoder 2 output 1  green  new  on"}},
        // The listing: one line per command in the window.
        {{"--from", "2.3", "--to", "2.414"},
         {"    2.300  accessory 5  decoder 2 output 1  green  off  x2",
          "    2.404  loco 12 MM1  F0 off  change direction  x2",
          "    2.414  loco 12 MM1  F0 off  change direction  x2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinesAfterHeader(c.args, path), c.lines) << c.args[1];
    const Result stats = RunTool({"--stats", "--loco", "34", path});
    EXPECT_NE(stats.out.find("\n       34 "), std::string::npos) << stats.out;
    EXPECT_EQ(stats.out.find("\n       12 "), std::string::npos) << stats.out;
    EXPECT_EQ(stats.out.find("turnouts"), std::string::npos) << stats.out;
    // The window applies to the records as well: nine lie in it.
    const Result window = RunTool({"--stats", "--from", "2", "--to", "2.3", path});
    EXPECT_NE(window.out.find("records            9 from 2.000 to 2.300 s"), std::string::npos)
        << window.out;
}

TEST_F(DumpCli, StatsAsOneJsonObjectWithEveryTurnout) {
    const std::string path = Write("changes.TRC", ChangesScenario().bytes);
    const Result text = RunTool({"--stats", path});
    EXPECT_NE(text.out.find("turnouts\n  accessory  decoder/output  last             at  commands\n"
                            "          5  2/1             green off     2.300         3\n"),
              std::string::npos)
        << text.out;
    const Result json = RunTool({"--stats", "--format", "json", path});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(text_check::IsJson(json.out)) << json.out;
    for (const char* member :
         {"\"start\":\"2000-03-02T14:30:00\"", "\"commands\":", "\"mismatches\":0",
          ",\"signal\":{\"characters\":", "\"realignments\":",
          "\"verdict\":\"good: the line carries clean Motorola packets\"}",
          "{\"address\":34,\"commands\":9,\"format\":\"MM2\",\"speed\":7,\"direction\":\"forward\","
          "\"f0\":true,\"f1\":true,\"f2\":null,\"f3\":null,\"f4\":null}",
          "\"accessory_decoders\":[{\"decoder\":2,\"commands\":3,\"last\":{\"accessory\":5,"
          "\"output\":1,\"color\":\"green\",\"on\":false}}",
          "\"turnouts\":[{\"accessory\":5,\"decoder\":2,\"output\":1,\"color\":\"green\",\"on\":"
          "false,"
          "\"t\":2300,\"commands\":3}"})
        EXPECT_NE(json.out.find(member), std::string::npos) << member << " in " << json.out;
    // Every line of the listing's JSON Lines is an object of its own.
    const Result lines = RunTool({"--format", "json", path});
    for (const std::string& line : Lines(lines.out)) EXPECT_TRUE(text_check::IsJson(line)) << line;
}

TEST_F(DumpCli, VcdAndPlotOfARecording) {
    const std::string path = Write("changes.TRC", ChangesScenario().bytes);
    const Result vcd = RunTool({"--format", "vcd", "--to", "1.1", path});
    EXPECT_EQ(vcd.status, 0) << vcd.err;
    EXPECT_EQ(vcd.out.rfind("$date 2000-03-02T14:30:00 $end\n", 0), 0u) << vcd.out.substr(0, 200);
    EXPECT_NE(vcd.out.find("$enddefinitions $end\n"), std::string::npos);
    // Records up to 1.1 s only; times strictly increase.
    long long last = -1, count = 0;
    bool increasing = true;
    for (const std::string& line : Lines(vcd.out)) {
        if (line.empty() || line[0] != '#') continue;
        const long long t = std::stoll(line.substr(1));
        increasing = increasing && t > last;
        last = t;
        count++;
    }
    EXPECT_TRUE(increasing);
    EXPECT_GT(count, 100);
    EXPECT_LT(last, 1101000LL);  // microseconds
    // Address 34 (100010) on the bus: its bits 1 and 5 set.
    EXPECT_NE(vcd.out.find("1#\n"), std::string::npos);
    EXPECT_NE(vcd.out.find("1'\n"), std::string::npos);

    const std::string svg = dir + "/plot.svg";
    const Result plot = RunTool({"--plot", svg, "--changes", path});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_NE(plot.out.find("step 4 -> 7"), std::string::npos);  // the listing goes on beside it
    ASSERT_EQ(access(svg.c_str(), R_OK), 0) << svg;
    const std::string picture = support::Contents(svg);
    std::vector<std::string> elements;
    ASSERT_TRUE(text_check::IsWellFormedXml(picture, &elements));
    size_t series = 0;
    for (const std::string& e : elements) series += e.rfind("g class=\"loco\"", 0) == 0;
    EXPECT_EQ(series, 2u);  // locomotives 12 and 34

    const Result unwritable = RunTool({"--plot", dir + "/no/such/folder.svg", path});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("folder.svg: No such file or directory"), std::string::npos)
        << unwritable.err;
}

// Following a file that is not there yet waits for it, like tail -F.
TEST_F(DumpCli, FollowWaitsForAFileThatDoesNotExistYet) {
    const std::string path = dir + "/later.TRC";
    Running dump;
    Start(&dump, {"--follow", path});
    ASSERT_GT(dump.child.Pid(), 0);
    pollfd p{dump.err.read, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0);
    char message[256] = {};
    EXPECT_GT(read(dump.err.read, message, sizeof message - 1), 0);
    EXPECT_EQ(std::string(message),
              "pelitrax-dump: " + path + ": waiting for the file to appear\n");
    // The decoder shows a packet once the packets after it confirm it.
    Trace t;
    t.Loco(100, decoded::SpeedCommand(5, 3, MM_FORWARD, true, MM_FORMAT_MM2));
    t.Loco(200, decoded::SpeedCommand(6, 7, MM_REVERSE, false, MM_FORMAT_MM2));
    t.Loco(300, decoded::SpeedCommand(7, 2, MM_FORWARD, false, MM_FORMAT_MM2));
    t.Loco(400, decoded::SpeedCommand(9, 7, MM_FORWARD, false, MM_FORMAT_MM2));
    const int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, t.bytes.data(), t.bytes.size()), static_cast<ssize_t>(t.bytes.size()));
    close(writer);
    const std::string lines = ReadLines(dump.out.read, 2, 10000);
    EXPECT_EQ(lines.substr(0, 88),
              "recording started 2000-03-02 14:30:00\n"
              "    0.104  loco 5 MM2  F0 on  forward  step 3  x2\n");
    dump.child.Signal(SIGTERM);
    EXPECT_EQ(dump.child.Finish(), 0);
}

// A small terminal for the live view's test: enough of the VT100 control
// sequences that ncurses sends for TERM=vt100 to keep a screen of text:
// cursor moves, erasing, and the scroll region with which it inserts a row.
struct Terminal {
    static constexpr int ROWS = 24, COLS = 80;
    char cells[ROWS][COLS];
    int row = 0, col = 0, savedRow = 0, savedCol = 0;
    int top = 0, bottom = ROWS - 1;  // the scroll region
    std::string pending;             // an unfinished escape sequence

    Terminal() { Clear(0, ROWS); }
    void Clear(int from, int to) {
        for (int r = from; r < to; r++) std::memset(cells[r], ' ', COLS);
    }
    // The region's rows move up (a line feed at its bottom) or down (a
    // reverse index at its top) by one.
    void Scroll(bool up) {
        if (up) {
            for (int r = top; r < bottom; r++) std::memcpy(cells[r], cells[r + 1], COLS);
            std::memset(cells[bottom], ' ', COLS);
        } else {
            for (int r = bottom; r > top; r--) std::memcpy(cells[r], cells[r - 1], COLS);
            std::memset(cells[top], ' ', COLS);
        }
    }
    void LineFeed() {
        if (row == bottom)
            Scroll(true);
        else
            row = std::min(row + 1, ROWS - 1);
    }
    void ReverseIndex() {
        if (row == top)
            Scroll(false);
        else
            row = std::max(row - 1, 0);
    }
    void Feed(const std::string& bytes) {
        for (char c : bytes) {
            if (!pending.empty() || c == '\033') {
                pending += c;
                Escape();
                continue;
            }
            if (c == '\r')
                col = 0;
            else if (c == '\n')
                LineFeed();
            else if (c == '\b')
                col = std::max(col - 1, 0);
            else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                if (col < COLS) cells[row][col] = c;
                col = std::min(col + 1, COLS - 1);
            }
        }
    }
    void Escape() {
        if (pending.size() < 2) return;
        if (pending[1] != '[') {
            // ESC ( B, ESC ) 0: a character set, one byte more.
            if ((pending[1] == '(' || pending[1] == ')') && pending.size() < 3) return;
            if (pending[1] == 'M') ReverseIndex();
            if (pending[1] == 'D') LineFeed();
            if (pending[1] == '7') savedRow = row, savedCol = col;
            if (pending[1] == '8') row = savedRow, col = savedCol;
            pending.clear();
            return;
        }
        const char final = pending.back();
        if (pending.size() < 3 || !(final >= '@' && final <= '~')) return;
        std::vector<int> n;
        int value = -1;
        for (size_t i = 2; i + 1 < pending.size(); i++) {
            if (pending[i] >= '0' && pending[i] <= '9') {
                value = (value < 0 ? 0 : value * 10) + pending[i] - '0';
            } else if (pending[i] == ';') {
                n.push_back(value);
                value = -1;
            }
        }
        n.push_back(value);
        const auto arg = [&](size_t i, int fallback) {
            return i < n.size() && n[i] > 0 ? n[i] : fallback;
        };
        switch (final) {
            case 'H':
            case 'f':
                row = std::min(arg(0, 1), ROWS) - 1;
                col = std::min(arg(1, 1), COLS) - 1;
                break;
            case 'A':
                row = std::max(row - arg(0, 1), 0);
                break;
            case 'B':
                row = std::min(row + arg(0, 1), ROWS - 1);
                break;
            case 'C':
                col = std::min(col + arg(0, 1), COLS - 1);
                break;
            case 'D':
                col = std::max(col - arg(0, 1), 0);
                break;
            case 'r':  // the scroll region; the cursor goes home
                top = std::min(arg(0, 1), ROWS) - 1;
                bottom = std::min(arg(1, ROWS), ROWS) - 1;
                row = col = 0;
                break;
            case 'K':
                if (n[0] <= 0)
                    std::memset(&cells[row][col], ' ', COLS - col);
                else if (n[0] == 1)
                    std::memset(cells[row], ' ', col + 1);
                else
                    std::memset(cells[row], ' ', COLS);
                break;
            case 'J':
                if (n[0] == 2) {
                    Clear(0, ROWS);
                } else if (n[0] <= 0) {
                    std::memset(&cells[row][col], ' ', COLS - col);
                    Clear(row + 1, ROWS);
                }
                break;
            default:  // attributes and modes: no text
                break;
        }
        pending.clear();
    }
    std::string Row(int r) const { return std::string(cells[r], COLS); }
    // The row that begins with `start`, or "".
    std::string Find(const std::string& start) const {
        for (int r = 0; r < ROWS; r++)
            if (Row(r).rfind(start, 0) == 0) return Row(r);
        return "";
    }
};

// Reads the pty into the terminal until `done` holds or `ms` have passed.
template <class Done>
bool ReadScreen(int master, Terminal* screen, int ms, Done done) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return done();
            screen->Feed(std::string(buffer, n));
        }
    }
    return done();
}

// The live view on a pty as on a user's terminal: its session's controlling
// terminal (a resize signals that session), all three streams on it.
struct LiveView {
    support::PtyPair pty;
    support::Child child;
    Terminal screen;
    termios before{};

    bool Start(const std::vector<std::string>& args) {
        winsize size{Terminal::ROWS, Terminal::COLS, 0, 0};
        if (pty.master < 0 || ioctl(pty.master, TIOCSWINSZ, &size) != 0 ||
            tcgetattr(pty.slave, &before) != 0)
            return false;
        support::ChildLaunch launch;
        launch.argv = {PELITRAX_DUMP_BIN, "--live"};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = {"TERM=vt100"};
        launch.in = launch.out = launch.err = pty.slave;
        launch.ownSession = true;
        launch.controllingTerminal = true;
        return child.Start(launch);
    }
    // The row that begins with `start` appears within 10 s.
    bool Shows(const std::string& start) {
        return ReadScreen(pty.master, &screen, 10000,
                          [&] { return screen.Find(start).size() > 0; });
    }
    // The signal line says `what` within `ms`.
    bool SignalSays(const std::string& what, int ms = 10000) {
        return ReadScreen(pty.master, &screen, ms,
                          [&] { return screen.Find("signal  ").find(what) != std::string::npos; });
    }
    void Keys(const std::string& keys) {
        EXPECT_EQ(write(pty.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // q, then the program's status; what it draws while it ends is read, so
    // that no write of its blocks on a full pty.
    int Quit() {
        EXPECT_EQ(write(pty.master, "q", 1), 1);
        ReadScreen(pty.master, &screen, 10000, [&] { return !child.Running(); });
        return child.Finish(std::chrono::seconds(10));
    }
    std::string Rows() const {
        std::string text;
        for (int r = 0; r < Terminal::ROWS; r++) text += screen.Row(r) + "\n";
        return text;
    }
};

void Append(const std::string& path, const Bytes& bytes, size_t from) {
    const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data() + from, bytes.size() - from),
              static_cast<ssize_t>(bytes.size() - from));
    close(writer);
}

// A recording in progress read by the view, and the rest of it appended in
// one block (a copy finishing, a recorder's buffer written at once): the
// view shows where the recording ended, not where the first read stopped.
TEST_F(DumpCli, LiveViewTakesABulkAppend) {
    Trace t;
    for (int i = 0; i < 1000; i++) {
        const uint32_t ms = 1000 + 20 * static_cast<uint32_t>(i);
        t.Loco(ms, decoded::SpeedCommand(34, i < 500 ? 4 : 7, MM_REVERSE));
        t.Loco(ms + 10, decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
    }
    const size_t head = 7 + 200 * 25;  // the header and 200 records
    const std::string path = Write("bulk.TRC", Bytes(t.bytes.begin(), t.bytes.begin() + head));
    LiveView live;
    ASSERT_TRUE(live.Start({path}));
    ASSERT_TRUE(live.Shows("   34  MM2      4  reverse")) << live.Rows();
    Append(path, t.bytes, head);
    EXPECT_TRUE(live.Shows("   34  MM2      7  reverse")) << live.Rows();
    EXPECT_EQ(live.Quit(), 0);
}

// A FIFO whose writer has nothing to say: q still quits at once.
TEST_F(DumpCli, LiveViewOnAFifoQuitsWhileTheWriterIsSilent) {
    const std::string path = dir + "/live.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Read and write: the view's open finds a writer and never blocks.
    const int writer = open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    Trace t;
    for (int i = 0; i < 8; i++) {
        t.Loco(1000 + 30 * i, decoded::SpeedCommand(34, 4, MM_REVERSE));
        t.Loco(1010 + 30 * i, decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
        t.Loco(1020 + 30 * i, decoded::SpeedCommand(83, 1 + i, MM_FORWARD, false));
    }
    ASSERT_EQ(write(writer, t.bytes.data(), t.bytes.size()), static_cast<ssize_t>(t.bytes.size()));
    LiveView live;
    ASSERT_TRUE(live.Start({path}));
    EXPECT_TRUE(live.Shows("   34  MM2      4  reverse")) << live.Rows();
    EXPECT_EQ(live.Quit(), 0) << "q waited for the writer";
    close(writer);
}

// A new recording in the file's place: the noise of the old one no longer
// counts; without records the view tells a silent line from a recorder that
// stopped (its lock on the file, as the recorder's flock) and from a file
// that nobody writes.
TEST_F(DumpCli, LiveViewCountsPerRecordingAndTellsWhyNothingComes) {
    Trace first = BlindScenario();  // noise from 6.05 to 8.45 s, records to 10 s
    const std::string path = Write("live.TRC", first.bytes);
    LiveView live;
    ASSERT_TRUE(live.Start({path}));
    ASSERT_TRUE(live.SignalSays("noise in the last 10 s: 1")) << live.Rows();
    ASSERT_TRUE(live.SignalSays("file not growing")) << live.Rows();

    // The recorder starts again, holding its lock; a clean line at 9 to 11 s.
    const int lock = open(path.c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_SH), 0);
    Trace second;
    for (uint32_t ms = 9000; ms < 11000; ms += 100) {
        second.Loco(ms, decoded::SpeedCommand(35, 6, MM_FORWARD, true, MM_FORMAT_MM2));
        second.Loco(ms + 25, decoded::SpeedCommand(12, 5, MM_FORWARD, false, MM_FORMAT_MM1));
    }
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, second.bytes.data(), second.bytes.size()),
              static_cast<ssize_t>(second.bytes.size()));
    close(fd);
    // The old noise (at 8.45 s) would count until the view's clock passes
    // 18.45 s, some 7 s of waiting from here: look at once.
    ASSERT_TRUE(live.Shows("   35  MM2      6  forward")) << live.Rows();
    EXPECT_TRUE(live.SignalSays("noise in the last 10 s: 0", 1000)) << live.Rows();
    EXPECT_EQ(live.screen.Find("   78"), "");  // the old recording's locomotive is gone
    EXPECT_TRUE(live.SignalSays("signal gone (the recorder runs)")) << live.Rows();
    ASSERT_EQ(flock(lock, LOCK_UN), 0);
    EXPECT_TRUE(live.SignalSays("recorder stopped")) << live.Rows();
    close(lock);
    EXPECT_EQ(live.Quit(), 0);
}

// One MM1 locomotive at one speed, recorded from its eighth character on:
// its rotations read as other locomotives, so the likely decoder shows
// nothing, and the live view says what settles it.
TEST_F(DumpCli, LiveViewSaysWhatSettlesAPacketRepeated) {
    MmTrit trits[MM_PACKET_TRITS];
    ASSERT_TRUE(MmEncodeLoco(decoded::SpeedCommand(3, 7, MM_FORWARD, false, MM_FORMAT_MM1), trits));
    uint8_t copy[MM_LOCO_CHARS];
    MmLocoChars(trits, copy);
    Trace t;
    uint8_t record[MM_LOCO_CHARS];
    for (size_t n = 0; n < 800; n++) {  // 3 s of records of 18, 4 ms apart
        for (size_t i = 0; i < MM_LOCO_CHARS; i++) record[i] = copy[(i + 7) % MM_LOCO_CHARS];
        t.Record(static_cast<uint32_t>(4 * n + 1), record, sizeof record);
    }
    const std::string path = Write("repeated.TRC", t.bytes);
    LiveView live;
    ASSERT_TRUE(live.Start({"--decoder", "likely", path}));
    EXPECT_TRUE(live.Shows("the same packet repeats: change a speed or a function to settle"))
        << live.Rows();
    EXPECT_EQ(live.screen.Find("    3  MM1"), "");
    EXPECT_EQ(live.Quit(), 0);
}

// 40 locomotives on a screen of 24 rows: the list scrolls with the keys.
TEST_F(DumpCli, LiveViewScrollsWithTheKeys) {
    Trace t;
    for (int round = 0; round < 3; round++)
        for (int a = 1; a <= 40; a++)
            t.Loco(1000 + 1000 * round + 20 * a,
                   decoded::SpeedCommand(a, 1 + a % 14, MM_FORWARD, a & 1));
    const std::string path = Write("many.TRC", t.bytes);
    LiveView live;
    ASSERT_TRUE(live.Start({path}));
    ASSERT_TRUE(live.Shows("    1  MM2")) << live.Rows();
    EXPECT_TRUE(live.Shows("... ")) << live.Rows();
    EXPECT_EQ(live.screen.Find("   40  MM2"), "");
    live.Keys("  ");  // two pages down: the end of the list
    EXPECT_TRUE(live.Shows("   40  MM2")) << live.Rows();
    EXPECT_EQ(live.screen.Find("    1  MM2"), "");
    live.Keys("s");  // by last seen: 40 first
    EXPECT_TRUE(live.Shows("... 0 more below")) << live.Rows();
    EXPECT_EQ(live.Quit(), 0);
}

TEST_F(DumpCli, LiveViewShowsANewSpeedRedrawsOnAResizeAndQRestoresTheTerminal) {
    // A central unit's refresh, a throttle turned on locomotive 83 meanwhile:
    // the decoder confirms a packet by the different packets after it.
    Trace t;
    const auto refresh = [&t](uint32_t ms, int step) {
        for (int i = 0; i < 6; i++) {
            t.Loco(ms + 30 * i, decoded::SpeedCommand(34, step, MM_REVERSE));
            t.Loco(ms + 30 * i + 10,
                   decoded::SpeedCommand(12, 3, MM_FORWARD, false, MM_FORMAT_MM1));
            t.Loco(ms + 30 * i + 20, decoded::SpeedCommand(83, 1 + i, MM_FORWARD, false));
        }
    };
    refresh(1000, 4);
    const std::string path = Write("live.TRC", t.bytes);
    support::PtyPair pty;
    ASSERT_GE(pty.master, 0);
    const int master = pty.master;
    winsize size{Terminal::ROWS, Terminal::COLS, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // The view on the pty as on a user's terminal: its session's controlling
    // terminal (a resize signals that session), all three streams on it.
    support::ChildLaunch launch;
    launch.argv = {PELITRAX_DUMP_BIN, "--live", path};
    launch.env = {"TERM=vt100"};
    launch.in = launch.out = launch.err = pty.slave;
    launch.ownSession = true;
    launch.controllingTerminal = true;
    support::Child live;
    ASSERT_TRUE(live.Start(launch));
    Terminal screen;
    EXPECT_TRUE(ReadScreen(master, &screen, 10000,
                           [&] { return screen.Find("   34  MM2      4  reverse").size() > 0; }))
        << screen.Row(0) << "\n"
        << screen.Row(4) << "\n"
        << screen.Row(5);

    // The next record changes the speed: the row shows it in place.
    const size_t old = t.bytes.size();
    refresh(2000, 7);
    const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, t.bytes.data() + old, t.bytes.size() - old),
              static_cast<ssize_t>(t.bytes.size() - old));
    close(writer);
    EXPECT_TRUE(ReadScreen(master, &screen, 10000,
                           [&] { return screen.Find("   34  MM2      7  reverse").size() > 0; }))
        << screen.Find("   34") << "\nthe listing of the file:\n"
        << RunTool({path}).out;
    EXPECT_EQ(screen.Find("   34  MM2      4"), "");

    // A narrower window: the view is drawn again to its width at once.
    const std::string title = screen.Row(0);
    ASSERT_GT(title.find_last_not_of(' '), 60u) << title;
    winsize narrow{Terminal::ROWS, 60, 0, 0};
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &narrow), 0);
    EXPECT_TRUE(ReadScreen(master, &screen, 10000, [&] {
        const std::string row = screen.Row(0);
        return row.rfind("pelitrax-dump --live", 0) == 0 && row.find_last_not_of(' ') < 60;
    })) << screen.Row(0);

    ASSERT_EQ(write(master, "q", 1), 1);
    // What it draws while it ends is read, so that no write of its blocks on
    // a full pty; Finish then fails and kills it if it never ends.
    ReadScreen(master, &screen, 10000, [&] { return !live.Running(); });
    EXPECT_EQ(live.Finish(std::chrono::seconds(10)), 0);
    termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);  // canonical input and echo back
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace

namespace {

// The read offset of `pid`'s descriptor open on `path`, -1 if none.
long long ReadOffset(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; fd++) {
        char target[4096];
        const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, n) != path) continue;
        const std::string text =
            support::Contents("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        if (text.find("pos:") == std::string::npos) return -1;
        return std::stoll(text.substr(text.find("pos:") + 4));
    }
    return -1;
}

// Waits until `pid` has read `path` to exactly `size`; false after 10 s.
bool ReadUpTo(pid_t pid, const std::string& path, long long size) {
    for (int waited = 0; waited < 10000; waited += 10) {
        if (ReadOffset(pid, path) == size) return true;
        usleep(10000);
    }
    return false;
}

// The recorder starts again: the file is emptied and written anew with
// `bytes`; true once `pid` has read them and waits for SIGTERM to end it.
bool RecordAgain(pid_t pid, const std::string& path, const Bytes& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return written && ReadUpTo(pid, path, static_cast<long long>(bytes.size())) &&
           Catches(pid, SIGTERM, 10000);
}

// The recorder starts again: the file is emptied and written anew, all
// between two looks.  A shorter recording shows in the size; a longer one
// has the same header when it starts within the same second, and only the
// bytes read last, which now hold other records, tell.
TEST_F(DumpCli, FollowStatsStartAfreshWithANewRecording) {
    const Bytes scenario = Scenario().bytes;
    Trace two;
    two.Loco(50, decoded::SpeedCommand(9, 5, MM_FORWARD, true, MM_FORMAT_MM2));
    two.Loco(60, decoded::SpeedCommand(10, 3, MM_FORWARD, false, MM_FORMAT_MM1));
    const char* scenarioFigures = "records            23 from 12.345 to 12.490 s";
    const char* twoFigures = "records            4 from 0.050 to 0.064 s";
    struct Case {
        const Bytes& first;
        const Bytes& second;
        const char* oldFigures;
        const char* freshFigures;
    };
    const Case cases[] = {
        {scenario, two.bytes, scenarioFigures, twoFigures},
        {two.bytes, scenario, twoFigures, scenarioFigures},
    };
    for (const Case& c : cases) {
        const std::string path = Write("again.TRC", c.first);
        Running dump;
        Start(&dump, {"--follow", "--stats", path});
        const pid_t pid = dump.child.Pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(ReadUpTo(pid, path, static_cast<long long>(c.first.size())));
        // In place: rename(2) would be another file under the name.
        ASSERT_TRUE(RecordAgain(pid, path, c.second));
        dump.child.Signal(SIGTERM);
        const std::string out = support::ReadToEnd(dump.out.read);
        const std::string err = support::ReadToEnd(dump.err.read);
        EXPECT_EQ(dump.child.Finish(), 0);
        EXPECT_EQ(err, "pelitrax-dump: " + path + ": a new recording, reading from the start\n");
        // The old recording's figures first, then the new one's alone.
        const size_t old = out.find(c.oldFigures);
        const size_t fresh = out.find(c.freshFigures);
        EXPECT_NE(old, std::string::npos) << out;
        EXPECT_NE(fresh, std::string::npos) << out;
        EXPECT_LT(old, fresh);
        if (&c.second == &two.bytes) {
            EXPECT_NE(out.find("longest gap        6 ms, ending at 0.060 s"), std::string::npos)
                << out;
        }
    }
}

// A FIFO blocks open(2) until a writer opens it; a stop signal in that
// wait ends the run like any other stop.
TEST_F(DumpCli, FollowEndsOnSigtermWhileAFifoHasNoWriter) {
    const std::string path = dir + "/line.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Running dump;
    Start(&dump, {"--follow", path});
    const pid_t pid = dump.child.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Catches(pid, SIGTERM, 10000));
    // Blocked in open(2) (the kernel's wait for the FIFO's other end).
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    bool blocked = false;
    for (int waited = 0; waited < 10000 && !blocked; waited += 10) {
        blocked = support::Contents(wchan).find("wait_for_partner") != std::string::npos;
        if (!blocked) usleep(10000);
    }
    EXPECT_TRUE(blocked) << support::Contents(wchan);
    dump.child.Signal(SIGTERM);
    const std::string err = support::ReadToEnd(dump.err.read);
    EXPECT_EQ(dump.child.Finish(std::chrono::seconds(10)), 0) << err;
    EXPECT_EQ(err, "");
}

// A reader that stops reading (`pelitrax-dump -f big.TRC | sleep 30`): the
// write blocks on the full pipe, and a stop request must still end the run.
// A time of day in the window and in the lines: the recording started at
// 14:30:00 has its packets at 14:30:12; when a recording started at
// 15:00:00 takes the file's place, the same window is placed in it afresh.
TEST_F(DumpCli, WallClockTimesInTheWindowAndTheLines) {
    const Bytes first = Scenario().bytes;
    const std::string path = Write("wall.TRC", first);
    const Result before = RunTool({"--to", "14:30:12", "--loco", "34", path});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "recording started 2000-03-02 14:30:00\n");
    const Result text = RunTool({"--time", "wall", "--from", "14:30:12", "--loco", "34", path});
    EXPECT_EQ(text.out,
              "recording started 2000-03-02 14:30:00\n"
              "14:30:12.349  loco 34 MM2  F0 on  reverse  step 4  x2\n"
              "14:30:12.364  loco 34 MM2  F0 on  F1 on  step 4  x2\n"
              "14:30:12.410  noise  54 chars in 10 ms  mismatch\n"
              "14:30:12.460  noise  36 chars in 4 ms  mismatch\n"
              "14:30:12.490  noise  9 chars in 0 ms  cut off\n");
    const Result json = RunTool({"--time", "wall", "--format", "json", "--loco", "34", path});
    EXPECT_NE(json.out.find("{\"t\":12349,\"time\":\"2000-03-02T14:30:12.349\",\"kind\":\"loco\""),
              std::string::npos)
        << json.out;
    const Result csv = RunTool({"--time", "wall", "--format", "csv", "--loco", "34", path});
    EXPECT_NE(csv.out.find("\n2000-03-02T14:30:12.349,loco,MM2,34,"), std::string::npos) << csv.out;
    const Result changes = RunTool({"--time", "wall", "--changes", "--at", "14:30:25", path});
    EXPECT_EQ(changes.out, "recording started 2000-03-02 14:30:00\n");  // 12.3 s is before 25 - 10
    const Result around = RunTool({"--time", "wall", "--changes", "--at", "14:30:20", path});
    EXPECT_NE(around.out.find("\n14:30:12.349  loco 34  new  MM2  step 4  reverse  F0 on\n"),
              std::string::npos)
        << around.out;

    Running dump;
    Start(&dump, {"--follow", "--time", "wall", "--from", "15:00:01", path});
    const pid_t pid = dump.child.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ReadUpTo(pid, path, static_cast<long long>(first.size())));
    Trace second;
    second.bytes = {0xF0, 0x81, 0xBE, 0x38, 0x65, 0x05, 0x00};  // 15:00:00
    second.Loco(1000, decoded::SpeedCommand(9, 5, MM_FORWARD, true, MM_FORMAT_MM2));
    second.Loco(1010, decoded::SpeedCommand(10, 3, MM_FORWARD, false, MM_FORMAT_MM1));
    ASSERT_TRUE(RecordAgain(pid, path, second.bytes));
    dump.child.Signal(SIGTERM);
    const std::string out = support::ReadToEnd(dump.out.read);
    EXPECT_EQ(dump.child.Finish(), 0);
    EXPECT_EQ(out,
              "recording started 2000-03-02 14:30:00\n"
              "recording started 2000-03-02 15:00:00\n"
              "15:00:01.004  loco 9 MM2  F0 on  forward  step 5  x2\n"
              "15:00:01.014  loco 10 MM1  F0 off  step 3  x2\n");
}

TEST_F(DumpCli, FollowEndsOnSigtermWhileItsOutputIsBlocked) {
    Trace big;
    for (int i = 0; i < 6000; i++)
        big.Loco(static_cast<uint32_t>(10 * i),
                 decoded::SpeedCommand(1 + i % 79, i % 15, i & 2 ? MM_FORWARD : MM_REVERSE, i & 1));
    const std::string path = Write("big.TRC", big.bytes);
    Running dump;
    Start(&dump, {"--follow", path});
    const pid_t pid = dump.child.Pid();
    ASSERT_GT(pid, 0);
    // Nobody reads `out`: the program fills the pipe and blocks in write.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    bool blocked = false;
    for (int waited = 0; waited < 10000 && !blocked; waited += 10) {
        blocked = support::Contents(wchan).find("pipe_write") != std::string::npos;
        if (!blocked) usleep(10000);
    }
    ASSERT_TRUE(blocked);
    dump.child.Signal(SIGTERM);
    EXPECT_EQ(dump.child.Finish(std::chrono::seconds(10)), 0)
        << "SIGTERM did not end a write blocked on a full pipe?";
}

}  // namespace

namespace {

// Turnout commands from an interface wired the other way round: every
// character complemented.  The plain reading finds nothing, the other one
// everything; the verdict and the listing say so.
TEST_F(DumpCli, InvertedWiringIsPointedOut) {
    Trace t;
    // Varied numbers, on and off: a run of packets that all end alike would
    // leave the alignment open (see the aligner's tests).
    for (int i = 0; i < 40; i++)
        t.Accessory(static_cast<uint32_t>(100 + 5 * i), 1 + 7 * i, i & 1, i % 3 != 0);
    for (size_t at = 7; at < t.bytes.size(); at += 25)
        for (size_t c = 0; c < 18; c++) t.bytes[at + 7 + c] ^= 0x3F;
    const std::string path = Write("inverted.TRC", t.bytes);

    const Result plain = RunTool({path});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "pelitrax-dump: " + path + ": wiring looks inverted: try --invert\n");
    EXPECT_EQ(plain.out.find("accessory"), std::string::npos) << plain.out;
    const Result stats = RunTool({"--stats", path});
    EXPECT_NE(stats.out.find("  characters       720, 0.0 % in decoded packets\n"),
              std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("  verdict          wiring looks inverted: try --invert\n"),
              std::string::npos)
        << stats.out;

    const Result inverted = RunTool({"--invert", "--stats", path});
    EXPECT_NE(inverted.out.find("  characters       720, 100.0 % in decoded packets\n"),
              std::string::npos)
        << inverted.out;
    EXPECT_NE(inverted.out.find("  verdict          good: "), std::string::npos) << inverted.out;
    EXPECT_EQ(RunTool({"--invert", path}).err, "");

    // The other way round: --invert on a trace of a correctly wired interface.
    for (size_t at = 7; at < t.bytes.size(); at += 25)
        for (size_t c = 0; c < 18; c++) t.bytes[at + 7 + c] ^= 0x3F;
    const std::string right = Write("right.TRC", t.bytes);
    EXPECT_EQ(RunTool({"--invert", right}).err,
              "pelitrax-dump: " + right + ": wiring looks inverted: try without --invert\n");
    EXPECT_EQ(RunTool({right}).err, "");
}

}  // namespace
