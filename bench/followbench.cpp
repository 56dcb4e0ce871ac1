// followbench: how late `pelitrax-dump --follow` shows a double packet.
// Writes double packets into a pseudo-terminal at the line's pace, as a
// central unit sends them (copy, 1.25 ms, copy, 4.2 ms), with the recorder
// reading the pty and `pelitrax-dump --follow --format json` reading the
// recorder's trace; the delay of a double packet is from the moment the
// write of its last character returned to the moment the dump's line about
// it was read, both on CLOCK_MONOTONIC.
//
//   followbench RECORDER DUMP SECONDS DIR [DUMP-OPTION...]
//
// Every double packet is another command (locomotives 1..80 at speeds
// 0..14 in turn, 1200 before one comes again, 15.5 s), so that a line names
// the double packet it is about: by its characters (the JSON's "raw") and
// its stamp ("t", the recorder's milliseconds), the one sent with those
// characters at that moment of the recording (the offset between the two
// clocks is the median over the lines).  A line that names none (a packet
// never sent there, a rotation that reads as another one sent seconds
// before, or a second line about one) counts as unmatched, never as a
// delay.  The recorder runs in DIR with PELITRAX_COM1 pointing at the pty
// (the other ports at nothing), is stopped with Esc and the dump with
// SIGTERM, both by their process ids.  Prints key=value lines: sent,
// shown, unmatched, median_ms, p99_ms, worst_ms.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/mm/mm_encode.h"

namespace {

constexpr double COPY_GAP_S = (MM_LOCO_PACKET_US + MM_LOCO_COPY_GAP_US) / 1e6;
constexpr double PAIR_S =
    (2.0 * MM_LOCO_PACKET_US + MM_LOCO_COPY_GAP_US + MM_LOCO_PAIR_GAP_US) / 1e6;
constexpr double READY_TIMEOUT_S = 10;
constexpr double DRAIN_S = 5;    // after the last double packet, for the last lines
constexpr double MATCH_S = 0.1;  // a line's stamp this near its double packet's sending
constexpr int ADDRESSES = 80;
constexpr int SPEEDS = 15;

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A child in `dir` with stdin from *toChild (if given) and stdout into
// *fromChild (if given), else into FILE.out; stderr into FILE.err.
pid_t Start(const std::vector<std::string>& args, const std::string& dir, const char* file,
            int* toChild, int* fromChild) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((toChild && pipe(in) != 0) || (fromChild && pipe(out) != 0)) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string err = std::string(file) + ".err";
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int outFd = fromChild ? out[1]
                                    : open((std::string(file) + ".out").c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (toChild) dup2(in[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (toChild) {
        close(in[0]);
        *toChild = in[1];
    }
    if (fromChild) {
        close(out[1]);
        *fromChild = out[0];
    }
    return pid;
}

// The characters as the JSON's "raw" spells them.
std::string Hex(const uint8_t* chars, size_t count) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(two, sizeof two, "%02X", chars[i]);
        hex += two;
    }
    return hex;
}

// The double packet number `n`: its 18 characters.
void Packet(long long n, uint8_t chars[MM_LOCO_CHARS]) {
    const int address = 1 + static_cast<int>(n % ADDRESSES);
    const int speed = static_cast<int>(n / ADDRESSES % SPEEDS);
    MmTrit trits[MM_PACKET_TRITS];
    MmEncodeLoco({address, MM_FORMAT_MM2, true, MM_LOCO_SPEED, speed, MM_FORWARD, 0, false}, trits);
    MmLocoChars(trits, chars);
}

// The number after `"name":` in a JSON line, -1 none.
long long Field(const std::string& line, const char* name) {
    const size_t at = line.find(name);
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + std::strlen(name));
}

// The characters a JSON line names (its "raw"), "" none.
std::string Raw(const std::string& line) {
    static const std::string NAME = "\"raw\":\"";
    const size_t at = line.find(NAME);
    if (at == std::string::npos) return "";
    const size_t end = line.find('"', at + NAME.size());
    return end == std::string::npos ? "" : line.substr(at + NAME.size(), end - at - NAME.size());
}

bool WriteAll(int fd, const uint8_t* chars, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, chars, count);
        if (n < 0) return false;
        chars += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: followbench RECORDER DUMP SECONDS DIR [DUMP-OPTION...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = argv[4];
    const double seconds = std::atof(argv[3]);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("followbench: openpty");
        return 1;
    }
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Never the machine's own serial ports: COM1 is the pty, the rest nothing.
    setenv("PELITRAX_COM1", ttyname(slave), 1);
    for (int i = 2; i <= 8; i++)
        setenv(("PELITRAX_COM" + std::to_string(i)).c_str(), "/nonexistent", 1);

    int keys = -1;
    const pid_t recorder = Start({argv[1]}, dir, "recorder", &keys, nullptr);
    const std::string trace = dir + "/Pelitrax.TRC";
    const double readyBy = Now() + READY_TIMEOUT_S;
    while (FileSize(trace) < 7 && Now() < readyBy) usleep(1000);
    if (FileSize(trace) < 7) {
        std::fprintf(stderr, "followbench: the recorder wrote no trace header\n");
        return 1;
    }
    usleep(200000);  // the recorder flushes the port while it sets it up
    int lines = -1;
    std::vector<std::string> dumpArgs = {argv[2]};
    dumpArgs.insert(dumpArgs.end(), argv + 5, argv + argc);
    dumpArgs.insert(dumpArgs.end(), {"--follow", "--format", "json", trace});
    const pid_t dump = Start(dumpArgs, dir, "dump", nullptr, &lines);

    // Per characters: when the last one of each double packet with them was written.
    std::map<std::string, std::vector<double>> sentAt;
    struct Line {
        std::string raw;
        double stamp;   // the recorder's, in seconds
        double readAt;  // when the line was read
    };
    std::vector<Line> shown;
    std::string pending;
    long long sent = 0, unmatched = 0;
    const double start = Now();
    double nextCopy = start;
    int copy = 0;
    uint8_t chars[MM_LOCO_CHARS];
    Packet(0, chars);
    const double end = start + seconds;
    for (;;) {
        const double now = Now();
        if (now >= end + DRAIN_S) break;
        if (now >= nextCopy && nextCopy < end) {
            if (!WriteAll(master, chars, sizeof chars)) break;
            if (copy == 1) {
                sentAt[Hex(chars, sizeof chars)].push_back(Now() - start);
                sent++;
                Packet(sent, chars);
                nextCopy += PAIR_S - COPY_GAP_S;
            } else {
                nextCopy += COPY_GAP_S;
            }
            copy ^= 1;
            continue;
        }
        const double wait = (nextCopy < end ? nextCopy : end + DRAIN_S) - now;
        pollfd p = {lines, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait * 1000) + 1) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(lines, buffer, sizeof buffer);
        if (n <= 0) break;
        const double readAt = Now();
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;
             pending.erase(0, eol + 1)) {
            const std::string line = pending.substr(0, eol);
            if (line.find("\"kind\":\"loco\"") == std::string::npos) continue;
            shown.push_back(
                {Raw(line), static_cast<double>(Field(line, "\"t\":")) / 1000, readAt - start});
        }
    }
    if (keys >= 0 && write(keys, "\x1b", 1) != 1) kill(recorder, SIGTERM);
    kill(dump, SIGTERM);
    waitpid(dump, nullptr, 0);
    waitpid(recorder, nullptr, 0);
    // The recorder's clock against the bench's: the median offset of the
    // lines from the nearest double packet with their characters.
    std::vector<double> offsets;
    for (const Line& l : shown)
        for (double at : sentAt[l.raw])
            if (std::abs(l.stamp - at) < 1.0) offsets.push_back(l.stamp - at);
    std::sort(offsets.begin(), offsets.end());
    const double offset = offsets.empty() ? 0 : offsets[offsets.size() / 2];
    std::vector<double> delays;
    for (const Line& l : shown) {
        std::vector<double>& times = sentAt[l.raw];
        auto it = std::find_if(times.begin(), times.end(), [&](double at) {
            return std::abs(l.stamp - offset - at) <= MATCH_S;
        });
        if (it == times.end()) {
            unmatched++;
            continue;
        }
        delays.push_back(l.readAt - *it);
        times.erase(it);
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) {
        return delays.empty() ? -1.0
                              : 1000 * delays[std::min(delays.size() - 1,
                                                       static_cast<size_t>(q * delays.size()))];
    };
    std::printf(
        "sent=%lld\nshown=%zu\nunmatched=%lld\nmedian_ms=%.1f\np99_ms=%.1f\nworst_ms=%.1f\n", sent,
        delays.size(), unmatched, at(0.5), at(0.99), delays.empty() ? -1.0 : 1000 * delays.back());
    return 0;
}
