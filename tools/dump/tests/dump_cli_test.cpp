// pelitrax-dump as a user runs it: trace files built with the encoder of
// tools/mm in a temporary folder, the program's stdout, stderr and exit
// status compared with what the man page promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_records.h"
#include "tools/mm/mm_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
    int status;
    std::string out, err;
};

// pelitrax-dump running, its standard output and error read through pipes;
// killed and reaped if the test ends before it does.
struct Running {
    support::Child child;
    support::Pipe out, err;
};

// `inFd`: the program's standard input, -1 for none (/dev/null).
void Start(Running* run, const std::vector<std::string>& args, int inFd = -1) {
    support::ChildSpec spec;
    spec.argv = {PELITRAX_DUMP_BIN};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.in = inFd;
    spec.out = run->out.write;
    spec.err = run->err.write;
    run->child.Start(spec);
    run->out.CloseWrite();
    run->err.CloseWrite();
}

Result RunTool(const std::vector<std::string>& args) {
    Running run;
    Start(&run, args);
    Result r;
    r.out = support::ReadToEnd(run.out.read);  // stderr stays small: the pipe cannot fill up
    r.err = support::ReadToEnd(run.err.read);
    r.status = run.child.Finish();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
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
        MmAccessoryCommand a;
        EXPECT_TRUE(MmAccessoryByNumber(number, green, on, &a));
        MmTrit trits[MM_PACKET_TRITS];
        MmEncodeAccessory(a, trits);
        uint8_t chars[2 * MM_ACCESSORY_CHARS];
        MmAccessoryChars(trits, chars);
        std::memcpy(chars + MM_ACCESSORY_CHARS, chars, MM_ACCESSORY_CHARS);
        Record(ms, chars, sizeof chars);
    }
};

MmLocoCommand Speed(int address, MmFormat format, bool f0, int speed, MmDirection direction) {
    MmLocoCommand c{};
    c.address = address;
    c.format = format;
    c.f0 = f0;
    c.kind = MM_LOCO_SPEED;
    c.speed = speed;
    c.direction = direction;
    return c;
}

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
        t.Loco(12345, Speed(34, MM_FORMAT_MM2, true, 4, MM_REVERSE));
        MmLocoCommand f1 = Speed(34, MM_FORMAT_MM2, true, 4, MM_FORWARD);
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
        t.Loco(12400, Speed(255, MM_FORMAT_MM1, false, 0, MM_FORWARD));
        MmLocoCommand change = Speed(81, MM_FORMAT_MM1, false, 0, MM_FORWARD);
        change.kind = MM_LOCO_DIRECTION_CHANGE;
        t.Loco(12410, change);
        t.Loco(12420, change, 1);  // a lone copy
        t.Loco(12440, Speed(80, MM_FORMAT_MM1, false, 9, MM_FORWARD));
        t.Loco(12450, Speed(5, MM_FORMAT_MM1, true, 2, MM_FORWARD));
        t.Loco(12460, Speed(0, MM_FORMAT_MM2, true, 9, MM_FORWARD), 1);
        t.Loco(12464, Speed(0, MM_FORMAT_MM2, true, 10, MM_FORWARD), 1);  // second copy differs
        t.Loco(12470, Speed(6, MM_FORMAT_MM2, false, 7, MM_REVERSE));
        t.Loco(12480, Speed(7, MM_FORMAT_MM2, true, 1, MM_FORWARD));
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
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0],
              "t,kind,format,address,f0,speed,direction,f1,f2,f3,f4,accessory,output,color,on,"
              "copies,mismatch,detail,raw");
    EXPECT_EQ(rows[1], ",header,,,,,,,,,,,,,,,,2000-03-02T14:30:00,");
    EXPECT_EQ(rows[2],
              "12349,loco,MM2,34,true,4,reverse,,,,,,,,,2,false,,"
              "0000003F3F3F0000000000003F3F00003F00");
    EXPECT_EQ(rows[4].substr(0, 50), "12380,accessory,,2,,,,,,,,7,5,green,true,2,false,,");
    EXPECT_EQ(rows[7].rfind("12410,noise,,,,,,,,,,,,,,,,mismatch (54 chars to 12.420 s),", 0), 0u)
        << rows[7];
}

TEST_F(DumpCli, FiltersAndStatistics) {
    const std::string path = Write("t.TRC", Scenario().bytes);
    const Result only34 = RunTool({"--address", "34", path});
    ASSERT_EQ(Lines(only34.out).size(), 3u);
    EXPECT_NE(Lines(only34.out)[2].find("F1 on"), std::string::npos);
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
    const MmLocoCommand loco34 = Speed(34, MM_FORMAT_MM2, true, 4, MM_REVERSE);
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
        c.trace.Loco(2000, Speed(5, MM_FORMAT_MM1, false, 1, MM_FORWARD));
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
    const Result help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pelitrax-dump [options] [FILE]\n", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--format", "xml"}, "unknown format 'xml' (text, csv or json)"},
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
    t.Loco(100, Speed(5, MM_FORMAT_MM2, true, 3, MM_FORWARD));
    t.Loco(200, Speed(6, MM_FORMAT_MM2, false, 7, MM_REVERSE));
    t.Loco(300, Speed(7, MM_FORMAT_MM2, false, 2, MM_FORWARD));
    const size_t firstPart = t.bytes.size() + 10;
    t.Loco(400, Speed(9, MM_FORMAT_MM2, false, 7, MM_FORWARD));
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
    lone.Loco(100, Speed(5, MM_FORMAT_MM2, true, 3, MM_FORWARD));
    lone.Loco(200, Speed(6, MM_FORMAT_MM1, false, 7, MM_FORWARD), 1);  // no second copy yet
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
    t.Loco(100, Speed(5, MM_FORMAT_MM2, true, 3, MM_FORWARD));
    t.Loco(200, Speed(6, MM_FORMAT_MM1, false, 7, MM_FORWARD), 1);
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

TEST_F(DumpCli, FollowStatsStartAfreshWithANewRecording) {
    const Bytes first = Scenario().bytes;
    Trace second;
    second.Loco(50, Speed(9, MM_FORMAT_MM2, true, 5, MM_FORWARD));
    second.Loco(60, Speed(10, MM_FORMAT_MM1, false, 3, MM_FORWARD));
    const std::string path = Write("again.TRC", first);
    Running dump;
    Start(&dump, {"--follow", "--stats", path});
    const pid_t pid = dump.child.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ReadUpTo(pid, path, static_cast<long long>(first.size())));
    // The recorder starts again: the file is emptied and written anew.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, second.bytes.data(), second.bytes.size()),
              static_cast<ssize_t>(second.bytes.size()));
    close(fd);
    ASSERT_TRUE(ReadUpTo(pid, path, static_cast<long long>(second.bytes.size())));
    EXPECT_TRUE(Catches(pid, SIGTERM, 10000));
    dump.child.Signal(SIGTERM);
    const std::string out = support::ReadToEnd(dump.out.read);
    const std::string err = support::ReadToEnd(dump.err.read);
    EXPECT_EQ(dump.child.Finish(), 0);
    EXPECT_EQ(err, "pelitrax-dump: " + path + ": a new recording, reading from the start\n");
    // The old recording's figures first, then the new one's alone.
    const size_t old = out.find("records            23 from 12.345 to 12.490 s");
    const size_t fresh = out.find("records            4 from 0.050 to 0.064 s");
    EXPECT_NE(old, std::string::npos) << out;
    EXPECT_NE(fresh, std::string::npos) << out;
    EXPECT_LT(old, fresh);
    EXPECT_NE(out.find("longest gap        6 ms, ending at 0.060 s"), std::string::npos) << out;
}

// A reader that stops reading (`pelitrax-dump -f big.TRC | sleep 30`): the
// write blocks on the full pipe, and a stop request must still end the run.
TEST_F(DumpCli, FollowEndsOnSigtermWhileItsOutputIsBlocked) {
    Trace big;
    for (int i = 0; i < 6000; i++)
        big.Loco(static_cast<uint32_t>(10 * i),
                 Speed(1 + i % 79, MM_FORMAT_MM2, i & 1, i % 15, i & 2 ? MM_FORWARD : MM_REVERSE));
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
