// The child program, the pipe and the line reader; see child.h.
#include "tests/support/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace support {

namespace {

// The test's environment with `added` laid over it, built before the fork:
// between fork and exec only async-signal-safe calls are made.
std::vector<std::string> Environment(const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& extra : added) {
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) env.push_back(text);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Appends what one read of `fd` brings, waiting for it until `deadline`;
// false at the end, on an error, or when the time is up.
bool ReadMoreBefore(int fd, std::chrono::steady_clock::time_point deadline, std::string* into) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    struct pollfd wait = {fd, POLLIN, 0};
    if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into->append(chunk, static_cast<size_t>(got));
    return true;
}

}  // namespace

Child::~Child() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool Child::Start(const ChildLaunch& launch) {
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = Environment(launch.env);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        if (null >= 0) ::close(null);
        return false;
    }
    if (pid == 0) {
        if (launch.ownSession) ::setsid();
        if (launch.controllingTerminal && ::ioctl(launch.in, TIOCSCTTY, 0) != 0) _exit(126);
        if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) _exit(125);
        if (launch.fileSizeLimit >= 0) {
            struct rlimit limit = {static_cast<rlim_t>(launch.fileSizeLimit),
                                   static_cast<rlim_t>(launch.fileSizeLimit)};
            ::signal(SIGXFSZ, SIG_IGN);  // kept across exec
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
        }
        ::dup2(launch.in >= 0 ? launch.in : null, 0);
        if (launch.out >= 0) ::dup2(launch.out, 1);
        if (launch.out == CLOSED_STREAM) ::close(1);
        if (launch.err >= 0) ::dup2(launch.err, 2);
        if (launch.err == CLOSED_STREAM) ::close(2);
        ::closefrom(3);
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        _exit(127);
    }
    if (null >= 0) ::close(null);
    return true;
}

bool Child::Running() {
    return WaitFor(std::chrono::milliseconds(0)) == -1;
}

void Child::Signal(int number) {
    if (pid > 0) ::kill(pid, number);
}

int Child::WaitFor(std::chrono::milliseconds limit) {
    if (pid <= 0) return status;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int waitStatus;
        if (::waitpid(pid, &waitStatus, WNOHANG) == pid) {
            pid = -1;
            status = StatusOf(waitStatus);
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int Child::Finish(std::chrono::milliseconds limit) {
    int result = WaitFor(limit);
    if (result == -1 && pid > 0) {
        ADD_FAILURE() << "child " << pid << " did not end; killed";
        ::kill(pid, SIGKILL);
        int waitStatus;
        ::waitpid(pid, &waitStatus, 0);
        pid = -1;
        status = StatusOf(waitStatus);
    }
    return result;
}

Pipe::Pipe() {
    Open();
}

void Pipe::Open() {
    CloseRead();
    CloseWrite();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    read = fds[0];
    write = fds[1];
}

Pipe::~Pipe() {
    CloseRead();
    CloseWrite();
}

void Pipe::CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
}

void Pipe::CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
}

std::string LineReader::Next(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t newline = buffered.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered.substr(0, newline);
            buffered.erase(0, newline + 1);
            return line;
        }
        if (!ReadMoreBefore(fd, deadline, &buffered)) return "";
    }
}

std::string ReadToEnd(int fd, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (ReadMoreBefore(fd, deadline, &text)) {
    }
    return text;
}

int OutputFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    return fd;
}

ChildLaunch RecorderLaunch(const std::string& recorder, const std::string& argument, int comNumber,
                           const std::string& device, const std::string& cwd, int keys, int out,
                           int err) {
    ChildLaunch launch;
    launch.argv = {recorder, argument};
    launch.env = {"PELITRAX_COM" + std::to_string(comNumber) + "=" + device};
    launch.cwd = cwd;
    launch.in = keys;
    launch.out = out;
    launch.err = err;
    return launch;
}

std::string StartOnPty(Child& generator, Pipe& out, const std::vector<std::string>& argv,
                       const std::string& cwd) {
    ChildLaunch launch;
    launch.argv = argv;
    launch.cwd = cwd;
    launch.out = out.write;
    if (!generator.Start(launch)) return "";
    out.CloseWrite();
    std::string pty = LineReader(out.read).Next(std::chrono::seconds(10));
    if (pty.rfind("/dev/pts/", 0) != 0) {
        ADD_FAILURE() << "the generator printed no pseudo-terminal: " << pty;
        return "";
    }
    return pty;
}

bool RecordGenerator(const std::vector<std::string>& generatorArgv, const std::string& recorder,
                     const std::string& argument, int comNumber, const std::string& cwd) {
    Pipe generatorOut;
    Child generator;
    const std::string pty = StartOnPty(generator, generatorOut, generatorArgv, cwd);
    if (pty.empty()) return false;
    Pipe keys;
    const int out = OutputFile(cwd + "/recorder.txt");
    if (out < 0) return false;
    Child recording;
    const bool started = recording.Start(
        RecorderLaunch(recorder, argument, comNumber, pty, cwd, keys.read, out, out));
    ::close(out);
    keys.CloseRead();
    if (!started) return false;
    // A second of signal takes about a second; the limits are for a
    // loaded machine under a sanitizer.
    const int played = generator.Finish(std::chrono::seconds(60));
    const int recorded = recording.Finish(std::chrono::seconds(10));
    EXPECT_EQ(played, 0) << "the generator's status";
    EXPECT_EQ(recorded, 0) << "the recorder's status";
    return played == 0 && recorded == 0;
}

}  // namespace support
