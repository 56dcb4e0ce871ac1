// Whether the recorder holds the trace; see live_source.h.
#include "tools/dump/views/live_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t LOCKS_TEXT = 1 << 16;  // a machine with a few hundred locks

char Locks[LOCKS_TEXT];

}  // namespace

bool LocksListFile(const char* locks, unsigned major, unsigned minor, uint64_t inode) {
    for (const char* line = locks; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        // A waiter's line ("1: -> FLOCK ...") holds nothing.
        unsigned lineMajor, lineMinor;
        uint64_t lineInode;
        char kind[16], id[16];
        if (std::sscanf(line, "%15s %15s %*s %*s %*s %x:%x:%" SCNu64, id, kind, &lineMajor,
                        &lineMinor, &lineInode) == 5 &&
            std::strcmp(kind, "->") != 0 && lineMajor == major && lineMinor == minor &&
            lineInode == inode)
            return true;
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

bool FileIsLocked(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    for (ssize_t n;
         used < sizeof Locks - 1 && (n = read(fd, Locks + used, sizeof Locks - 1 - used)) > 0;)
        used += static_cast<size_t>(n);
    close(fd);
    Locks[used] = '\0';
    return LocksListFile(Locks, major(st.st_dev), minor(st.st_dev), st.st_ino);
}
