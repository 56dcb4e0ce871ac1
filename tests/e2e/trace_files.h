// What the end-to-end tests share: whole files, the packet records of a
// trace file, a temporary folder per test, and waiting for a child.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

inline std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Record {
    std::uint32_t time;
    Bytes chars;
};

// The packet records of a trace file; a malformed file fails the test.
inline std::vector<Record> PacketRecords(const std::string& file) {
    std::vector<Record> records;
    EXPECT_GE(file.size(), 7u);
    if (file.size() < 7) return records;
    EXPECT_EQ(file.substr(4, 3), std::string("\x65\x05\x00", 3));
    size_t at = 7;
    while (at + 7 <= file.size()) {
        Record r;
        std::memcpy(&r.time, file.data() + at, 4);
        EXPECT_EQ(file.substr(at + 4, 2), "\x65\x4F");
        size_t n = static_cast<std::uint8_t>(file[at + 6]);
        r.chars.assign(file.begin() + at + 7, file.begin() + at + 7 + n);
        records.push_back(r);
        at += 7 + n;
    }
    EXPECT_EQ(at, file.size()) << "a truncated record";
    return records;
}

// A folder under /tmp that lives as long as the object.
class TempDir {
  public:
    explicit TempDir(const char* prefix) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data()) != nullptr) path = buffer.data();
    }
    ~TempDir() {
        if (!path.empty()) {
            std::string command = "rm -rf '" + path + "'";
            if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
        }
    }
    std::string path;
};

// The exit status of `pid` (128 + signal when a signal ended it), or -1
// while it still runs after `limit`; a reaped pid is set to -1.
inline int WaitForExit(pid_t& pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

}  // namespace e2e
