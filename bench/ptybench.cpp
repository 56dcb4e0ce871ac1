// The measuring side of the benchmarks: puts one reader (the recorder, cat,
// jpnevulator) on a pseudo-terminal, drives the line, and prints what the
// reader cost as key=value lines for bench/run.sh.
//
//   ptybench run [options] -- COMMAND ARGS...     (@TTY in ARGS: the slave)
//   ptybench stamps SIM_LOG TRACE_FILE            send times against stamps
//   ptybench trace TRACE_FILE                     records and characters
//   ptybench poll10 TTY                           a bare 10 ms poll loop
//
// run: the line is either a pty of our own, fed at full speed (--feed N) or
// left silent (--idle S), or one that a generator makes (--feeder CMD: its
// first line on stdout names the slave; the run ends when it exits).  The
// reader is started with stdin a pipe, in --dir, with stdout in --stdout.
// It counts as ready once it holds the slave open and --ready FILE:BYTES
// exists (the recorder flushes the port while it sets it up, so its line is
// driven only after the trace header is on disk).  The measuring window runs
// from "ready" to the end of the feed; CPU in the window comes from
// /proc/PID/task/*/schedstat (nanoseconds on the CPU), wake-ups from the
// context switch counters, system calls from `perf stat` when --perf is
// given.  After the feed the output (--watch) has to stop growing, then the
// reader is stopped (Esc on its stdin or SIGTERM) and reaped; its rusage
// gives user+sys and the peak resident set.
//
// Our own pty is raw before the reader opens it and we hold a slave
// descriptor ourselves, so the settings hold and no hang-up is seen when the
// reader reopens it; a reader that sets its own line changes nothing here.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t FEED_CHUNK = 4096;  // one n_tty receive buffer
constexpr int POLL_MS = 5;
constexpr int READY_TIMEOUT_MS = 10000;
constexpr int STOP_TIMEOUT_MS = 10000;
constexpr unsigned char ESC = 0x1B;

struct Options {
    long long feedCount = -1;
    double idleSeconds = -1;
    std::string feeder;
    std::string dir = ".";
    std::string stdoutPath = "stdout.txt";
    std::string readyFile;
    long long readyBytes = 0;
    std::string watchFile;
    long long expectBytes = -1;
    int settleMs = 300;
    bool stopWithEsc = true;
    bool perf = false;
    std::vector<std::string> command;
};

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void SleepMs(int ms) {
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

long long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::string ReadText(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::vector<int> Tasks(pid_t pid) {
    std::vector<int> tasks;
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return tasks;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') tasks.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    return tasks;
}

// What the process has used so far, summed over its threads.
struct Sample {
    double time;
    double cpuSeconds;
    long long switches;
};

Sample TakeSample(pid_t pid) {
    Sample s = {Now(), 0, 0};
    for (int task : Tasks(pid)) {
        std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(task);
        unsigned long long onCpuNs = 0;
        if (std::sscanf(ReadText(base + "/schedstat").c_str(), "%llu", &onCpuNs) == 1) {
            s.cpuSeconds += onCpuNs / 1e9;
        }
        std::string status = ReadText(base + "/status");
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            size_t at = status.find(key);
            if (at != std::string::npos)
                s.switches += std::atoll(status.c_str() + at + std::strlen(key));
        }
    }
    return s;
}

// Resident memory of the whole process in kB: total and private pages.
struct Memory {
    long long rss;
    long long privateKb;
};

Memory TakeMemory(pid_t pid) {
    std::string rollup = ReadText("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m = {0, 0};
    for (const char* key : {"Rss:", "Private_Clean:", "Private_Dirty:"}) {
        size_t at = rollup.find(key);
        if (at == std::string::npos) continue;
        long long kb = std::atoll(rollup.c_str() + at + std::strlen(key));
        if (std::strcmp(key, "Rss:") == 0) {
            m.rss = kb;
        } else {
            m.privateKb += kb;
        }
    }
    return m;
}

bool OneHoldsOpen(pid_t pid, const std::string& path);

// The process and all that it started, for readers run under a wrapper
// such as strace.
std::vector<pid_t> Family(pid_t pid) {
    std::vector<pid_t> family = {pid};
    for (size_t i = 0; i < family.size(); ++i) {
        for (int task : Tasks(family[i])) {
            std::string path = "/proc/" + std::to_string(family[i]) + "/task/" +
                               std::to_string(task) + "/children";
            std::string text = ReadText(path);
            const char* p = text.c_str();
            char* end;
            for (long child = std::strtol(p, &end, 10); end != p;
                 child = std::strtol(p, &end, 10)) {
                family.push_back(static_cast<pid_t>(child));
                p = end;
            }
        }
    }
    return family;
}

bool HoldsOpen(pid_t pid, const std::string& path) {
    for (pid_t member : Family(pid)) {
        if (OneHoldsOpen(member, path)) return true;
    }
    return false;
}

bool OneHoldsOpen(pid_t pid, const std::string& path) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        char target[256];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (path == target) found = true;
        }
    }
    closedir(d);
    return found;
}

// Leaves an ended child unreaped, so that wait4 still gets its rusage.
bool Alive(pid_t pid) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

// Takes new readings while the reader runs.  A reader on its way out has
// already dropped its memory and perhaps threads before it can be waited
// for: such readings are not taken.
void Refresh(pid_t pid, Sample* last, Memory* memory) {
    if (!Alive(pid)) return;
    Sample now = TakeSample(pid);
    Memory m = TakeMemory(pid);
    if (Alive(pid) && m.rss > 0 && now.cpuSeconds >= last->cpuSeconds) {
        *last = now;
        *memory = m;
    }
}

pid_t StartReader(const Options& o, const std::string& tty, int* keys, int keepOpen) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(o.dir.c_str()) != 0) _exit(127);
        dup2(pipeFds[0], 0);
        int out = open(o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (keepOpen >= 0) close(keepOpen);
        setenv("PELITRAX_COM1", tty.c_str(), 1);
        std::vector<std::string> args = o.command;
        std::vector<char*> argv;
        for (std::string& a : args) {
            size_t at;
            while ((at = a.find("@TTY")) != std::string::npos) a.replace(at, 4, tty);
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[0]);
    *keys = pipeFds[1];
    return pid;
}

pid_t StartPerf(pid_t target, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string p = std::to_string(target);
        execlp("perf", "perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-o", output.c_str(),
               "-p", p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

long long PerfCount(const std::string& output) {
    std::string text = ReadText(output);
    size_t at = text.find("raw_syscalls:sys_enter");
    if (at == std::string::npos) return -1;
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return std::atoll(text.c_str() + line);
}

// Writes `count` characters of 6 bits as fast as the reader takes them.
long long Feed(int master, long long count) {
    unsigned char chunk[FEED_CHUNK];
    for (size_t i = 0; i < FEED_CHUNK; ++i) chunk[i] = static_cast<unsigned char>((i * 7) & 0x3F);
    long long sent = 0;
    while (sent < count) {
        size_t n = static_cast<size_t>(std::min<long long>(FEED_CHUNK, count - sent));
        ssize_t w = write(master, chunk, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::perror("ptybench: write to pty master");
            break;
        }
        sent += w;
    }
    return sent;
}

// Waits until the watched file has `expect` bytes, or has stopped growing
// for the settle time; gives the time it last grew.
double Settle(const Options& o, double since) {
    if (o.watchFile.empty()) return since;
    std::string path = o.dir + "/" + o.watchFile;
    long long size = FileSize(path);
    double grew = since;
    double quietSince = Now();
    while (Now() - quietSince < o.settleMs / 1000.0) {
        if (o.expectBytes >= 0 && size >= o.expectBytes) break;
        SleepMs(2);
        long long now = FileSize(path);
        if (now != size) {
            size = now;
            grew = quietSince = Now();
        }
    }
    return grew;
}

int Run(const Options& o) {
    int master = -1, slave = -1;
    std::string tty;
    FILE* feederOut = nullptr;
    if (!o.feeder.empty()) {
        feederOut = popen(o.feeder.c_str(), "r");
        char line[256] = {};
        if (feederOut == nullptr || std::fgets(line, sizeof line, feederOut) == nullptr) {
            std::fprintf(stderr, "ptybench: the feeder printed no pty path\n");
            return 1;
        }
        line[std::strcspn(line, "\r\n")] = 0;
        tty = line;
    } else {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            std::perror("ptybench: openpty");
            return 1;
        }
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        tty = ttyname(slave);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }

    int keys = -1;
    pid_t reader = StartReader(o, tty, &keys, slave);
    if (reader < 0) return 1;
    double start = Now();
    std::string readyPath = o.readyFile.empty() ? "" : o.dir + "/" + o.readyFile;
    while (
        !(HoldsOpen(reader, tty) && (readyPath.empty() || FileSize(readyPath) >= o.readyBytes))) {
        if (!Alive(reader) || Now() - start > READY_TIMEOUT_MS / 1000.0) {
            std::fprintf(stderr, "ptybench: %s did not get ready\n", o.command[0].c_str());
            return 1;
        }
        SleepMs(1);
    }
    // A reader that sets its line up after the open (jpnevulator) may flush.
    if (readyPath.empty()) SleepMs(200);

    std::string perfOut = o.dir + "/perf.txt";
    pid_t perf = o.perf ? StartPerf(reader, perfOut) : -1;
    if (perf > 0) SleepMs(300);  // perf needs a moment to attach
    Sample first = TakeSample(reader);
    Sample last = first;
    Memory memory = TakeMemory(reader);

    long long sent = 0;
    double fedUntil;
    if (o.feedCount >= 0) {
        sent = Feed(master, o.feedCount);
        fedUntil = Settle(o, Now());
    } else if (feederOut != nullptr) {
        // When the generator ends it closes the master, and the reader sees
        // the hang-up and ends too: the window closes with the last sample
        // taken while the reader still ran.
        pollfd fromFeeder = {fileno(feederOut), POLLIN, 0};
        char line[256];
        for (;;) {
            if (poll(&fromFeeder, 1, 50) > 0) {
                if (std::fgets(line, sizeof line, feederOut) == nullptr) break;
                std::fputs(line, stderr);
            } else {
                Refresh(reader, &last, &memory);
            }
        }
        pclose(feederOut);
        fedUntil = Now();
    } else {
        SleepMs(static_cast<int>(o.idleSeconds * 1000));
        fedUntil = Now();
    }
    Refresh(reader, &last, &memory);
    if (perf > 0) {
        kill(perf, SIGINT);
        waitpid(perf, nullptr, 0);
    }

    if (!Alive(reader)) {
        std::printf("ended_by_itself=1\n");
    } else if (o.stopWithEsc) {
        ssize_t w = write(keys, &ESC, 1);
        (void)w;
    } else {
        // Under a wrapper (strace) the reader itself is stopped, so that
        // the wrapper ends normally and writes its report.
        kill(Family(reader).back(), SIGTERM);
    }
    int status = 0;
    rusage usage = {};
    double stopAt = Now();
    while (wait4(reader, &status, WNOHANG, &usage) == 0) {
        if (Now() - stopAt > STOP_TIMEOUT_MS / 1000.0) {
            kill(reader, SIGKILL);
            wait4(reader, &status, 0, &usage);
            std::fprintf(stderr, "ptybench: %s did not stop, killed\n", o.command[0].c_str());
            break;
        }
        SleepMs(POLL_MS);
    }
    close(keys);
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);

    double window = last.time - first.time;
    std::printf("sent=%lld\n", sent);
    std::printf("feed_s=%.6f\n", fedUntil - first.time);
    std::printf("window_s=%.6f\n", window);
    std::printf("window_cpu_s=%.6f\n", last.cpuSeconds - first.cpuSeconds);
    std::printf("window_switches=%lld\n", last.switches - first.switches);
    if (perf > 0) std::printf("window_syscalls=%lld\n", PerfCount(perfOut));
    std::printf("user_s=%.6f\nsys_s=%.6f\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    std::printf("maxrss_kb=%ld\n", usage.ru_maxrss);
    std::printf("rss_kb=%lld\nprivate_kb=%lld\n", memory.rss, memory.privateKb);
    std::printf("exit=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}

// --- stamps ---------------------------------------------------------------

struct Sent {
    double ms;  // when the packet copy holding the character was written
    unsigned char c;
};

std::vector<Sent> ReadSimLog(const char* path) {
    std::vector<Sent> chars;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return chars;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#') continue;
        double ms;
        int copy, count, used;
        char kind[16];
        if (std::sscanf(line, "%lf %d %15s %d%n", &ms, &copy, kind, &count, &used) != 4) continue;
        const char* p = line + used;
        for (int i = 0; i < count; ++i) {
            unsigned value;
            int n;
            if (std::sscanf(p, "%2x%n", &value, &n) != 1) break;
            chars.push_back({ms, static_cast<unsigned char>(value)});
            p += n;
        }
    }
    std::fclose(f);
    return chars;
}

struct Record {
    uint32_t ms;
    std::vector<unsigned char> chars;
};

std::vector<Record> ReadTrace(const char* path, bool* ok) {
    std::vector<Record> records;
    std::string file = ReadText(path);
    *ok = file.size() >= 7;
    size_t at = 7;
    while (*ok && at + 7 <= file.size()) {
        Record r;
        std::memcpy(&r.ms, file.data() + at, 4);
        size_t n = static_cast<unsigned char>(file[at + 6]);
        if (at + 7 + n > file.size()) break;
        r.chars.assign(file.begin() + at + 7, file.begin() + at + 7 + n);
        records.push_back(r);
        at += 7 + n;
    }
    if (at != file.size()) *ok = false;
    return records;
}

void PrintSpread(const char* name, std::vector<double> d) {
    std::printf("%s_n=%zu\n", name, d.size());
    if (d.empty()) return;
    for (double& x : d) x = std::fabs(x);
    std::sort(d.begin(), d.end());
    size_t p99 = static_cast<size_t>(std::ceil(0.99 * d.size())) - 1;
    std::printf("%s_median_ms=%.3f\n", name, d[d.size() / 2]);
    std::printf("%s_p99_ms=%.3f\n%s_max_ms=%.3f\n", name, d[p99], name, d.back());
}

// Lays the recorded characters over the sent ones (the first ones sent may
// have reached the port before the recorder flushed it), then compares each
// record's stamp with the send time of its last character, both counted
// from the first record.
int Stamps(const char* logPath, const char* tracePath) {
    std::vector<Sent> sent = ReadSimLog(logPath);
    bool ok;
    std::vector<Record> records = ReadTrace(tracePath, &ok);
    std::vector<unsigned char> got;
    for (const Record& r : records) got.insert(got.end(), r.chars.begin(), r.chars.end());
    std::printf("trace_ok=%d\nsent_chars=%zu\nrecorded_chars=%zu\nrecords=%zu\n", ok ? 1 : 0,
                sent.size(), got.size(), records.size());
    if (got.empty() || sent.empty()) return 1;

    // The smallest offset where a long stretch matches: the flush at set-up
    // can only have eaten the first few packets.
    size_t probe = std::min<size_t>(got.size(), 4000);
    long long offset = -1;
    for (size_t o = 0; o + probe <= sent.size() && o < 100000; ++o) {
        size_t i = 0;
        while (i < probe && sent[o + i].c == got[i]) ++i;
        if (i == probe) {
            offset = static_cast<long long>(o);
            break;
        }
    }
    std::printf("offset=%lld\n", offset);
    if (offset < 0) return 1;
    size_t mismatched = 0;
    size_t compared = std::min(got.size(), sent.size() - static_cast<size_t>(offset));
    for (size_t i = 0; i < compared; ++i) mismatched += sent[offset + i].c != got[i];
    std::printf("mismatched=%zu\nnot_recorded=%zu\n", mismatched + (got.size() - compared),
                sent.size() - static_cast<size_t>(offset) - compared);

    std::vector<double> full, shortOnes, all;
    size_t end = static_cast<size_t>(offset);
    double firstSent = 0, firstStamp = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        end += records[k].chars.size();
        if (end > sent.size()) break;
        double sentMs = sent[end - 1].ms;
        if (k == 0) {
            firstSent = sentMs;
            firstStamp = records[k].ms;
            continue;
        }
        double d = (records[k].ms - firstStamp) - (sentMs - firstSent);
        all.push_back(d);
        (records[k].chars.size() == 18 ? full : shortOnes).push_back(d);
    }
    PrintSpread("all", all);
    PrintSpread("full", full);
    PrintSpread("short", shortOnes);
    return 0;
}

int CountTrace(const char* path) {
    bool ok;
    std::vector<Record> records = ReadTrace(path, &ok);
    size_t chars = 0, shortOnes = 0;
    for (const Record& r : records) {
        chars += r.chars.size();
        shortOnes += r.chars.size() < 18;
    }
    std::printf("trace_ok=%d\nrecords=%zu\nrecorded_chars=%zu\nshort_records=%zu\n", ok ? 1 : 0,
                records.size(), chars, shortOnes);
    return ok ? 0 : 1;
}

// The least that a reader with a 10 ms read time-out does while the line
// is silent: the floor that the recorder's idle figures are set against.
int PollLoop(const char* path) {
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    unsigned char buffer[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, 10);
        if (n > 0 && read(fd, buffer, sizeof buffer) <= 0) return 0;
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ptybench run [--feed N | --idle S | --feeder CMD] [--dir D] [--stdout F]\n"
                 "                    [--ready FILE:BYTES] [--watch F] [--expect BYTES]\n"
                 "                    [--settle-ms MS] [--stop esc|term] [--perf] -- COMMAND...\n"
                 "       ptybench stamps SIM_LOG TRACE_FILE\n"
                 "       ptybench trace TRACE_FILE\n"
                 "       ptybench poll10 TTY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // a reader that has ended leaves its key pipe without reader
    if (argc >= 4 && std::strcmp(argv[1], "stamps") == 0) return Stamps(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "trace") == 0) return CountTrace(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "poll10") == 0) return PollLoop(argv[2]);
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) return Usage();
    Options o;
    int i = 2;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--feed" && more) {
            o.feedCount = std::atoll(argv[++i]);
        } else if (a == "--idle" && more) {
            o.idleSeconds = std::atof(argv[++i]);
        } else if (a == "--feeder" && more) {
            o.feeder = argv[++i];
        } else if (a == "--dir" && more) {
            o.dir = argv[++i];
        } else if (a == "--stdout" && more) {
            o.stdoutPath = argv[++i];
        } else if (a == "--ready" && more) {
            std::string v = argv[++i];
            size_t colon = v.rfind(':');
            o.readyFile = v.substr(0, colon);
            o.readyBytes = colon == std::string::npos ? 1 : std::atoll(v.c_str() + colon + 1);
        } else if (a == "--watch" && more) {
            o.watchFile = argv[++i];
        } else if (a == "--expect" && more) {
            o.expectBytes = std::atoll(argv[++i]);
        } else if (a == "--settle-ms" && more) {
            o.settleMs = std::atoi(argv[++i]);
        } else if (a == "--stop" && more) {
            o.stopWithEsc = std::strcmp(argv[++i], "esc") == 0;
        } else if (a == "--perf") {
            o.perf = true;
        } else {
            return Usage();
        }
    }
    for (; i < argc; ++i) o.command.push_back(argv[i]);
    if (o.command.empty()) return Usage();
    if ((o.feedCount >= 0) + (o.idleSeconds >= 0) + !o.feeder.empty() != 1) return Usage();
    return Run(o);
}
