// A child program for a test: its argument vector, added environment,
// working folder and standard streams, started in one call; waiting with a
// limit; killed and reaped when the test ends, whatever way it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace support {

// For ChildLaunch's `out` and `err`: the stream closed, as a program started
// from a shell with >&- finds it.
constexpr int CLOSED_STREAM = -2;

struct ChildLaunch {
    std::vector<std::string> argv;     // argv[0] is the program's path
    std::vector<std::string> env;      // "NAME=value", over the test's own environment
    std::string cwd;                   // empty: the test's folder
    int in = -1;                       // standard input; -1: /dev/null
    int out = -1;                      // standard output; -1: the test's
    int err = -1;                      // standard error; -1: the test's (or CLOSED_STREAM)
    bool ownSession = false;           // in a session (and process group) of its own
    bool controllingTerminal = false;  // with ownSession: `in` becomes its terminal
    // The largest file it may write (RLIMIT_FSIZE), with SIGXFSZ ignored so
    // that a write beyond it fails with EFBIG; -1: the test's own limit.
    long long fileSizeLimit = -1;
};

class Child {
  public:
    Child() = default;
    ~Child();  // a child still running is killed with SIGKILL and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts the program; false (with a test failure) if fork failed.  An
    // exec that fails ends the child with status 127.
    bool Start(const ChildLaunch& launch);

    pid_t Pid() const { return pid; }
    bool Running();
    void Signal(int number);

    // The exit status (128 + the signal when a signal ended it), or -1 if
    // it still runs after `limit`; it then goes on running.
    int WaitFor(std::chrono::milliseconds limit);
    // The same, but a child still running after `limit` is a test failure
    // and is killed.
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    pid_t pid = -1;
    int status = -1;  // once reaped
};

// A pipe whose two ends close with the object.
struct Pipe {
    Pipe();
    ~Pipe();
    void Open();  // a new pipe in place of this one
    void CloseRead();
    void CloseWrite();
    int read = -1;
    int write = -1;
};

// Lines from a descriptor, each waited for with a limit.
class LineReader {
  public:
    explicit LineReader(int source) : fd(source) {}
    // The next line without its line break; "" after `limit` or at the end.
    std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    int fd;
    std::string buffered;
};

// Everything from `fd` until its end (every writer has closed it), or what
// came within `limit`.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A file for a child's output, created or emptied, closed on exec; -1 and a
// test failure if it cannot be made.
int OutputFile(const std::string& path);

// `recorder argument` as a user runs it: PELITRAX_COM<comNumber> names
// `device`, the folder is `cwd`, keys come from `keys`, standard output and
// standard error go to `out` and `err`.
ChildLaunch RecorderLaunch(const std::string& recorder, const std::string& argument, int comNumber,
                           const std::string& device, const std::string& cwd, int keys, int out,
                           int err);

// Starts the signal generator (`argv` with --pty) in `cwd`, its standard
// output into `out`, and returns the pseudo-terminal it printed, or "" (a
// test failure) when none came.  `out` stays open for the generator's
// later lines.
std::string StartOnPty(Child& generator, Pipe& out, const std::vector<std::string>& argv,
                       const std::string& cwd);

// Plays the generator (`generatorArgv`, with --pty and an end of its own
// such as --count) into a pseudo-terminal and records all of it with
// `recorder argument` as COM<comNumber>, both in `cwd`: the generator waits
// until the recorder holds the port, and closing the pty once it has played
// ends the recording as an unplugged adapter would.  The recorder's output
// goes to cwd/recorder.txt.  true when both ended with status 0; a test
// failure otherwise.
bool RecordGenerator(const std::vector<std::string>& generatorArgv, const std::string& recorder,
                     const std::string& argument, int comNumber, const std::string& cwd);

}  // namespace support
