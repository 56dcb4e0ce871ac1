// Files behind DosOpen: the open actions, access and share modes over
// open(2) and flock(2).
//
// A file here is a regular file.  A name that is a symbolic link is refused
// and never followed (a link planted under the trace's name would have its
// target emptied and overwritten), and so is a FIFO, a device or a socket
// (a FIFO whose reader stops reading blocks every write for good): both are
// ERROR_OPEN_FAILED, "the name exists but is not that kind of object".  A
// folder is "access denied", as open(2) has it.
//
// Linux has no mandatory share modes.  A mode that denies writing to others
// becomes an exclusive advisory lock, and writing without denying anything
// a shared one, so two recorders in one directory exclude each other while
// readers (which take no lock) are never stopped.  The lock is taken before
// a file is truncated: an open that fails on a held file changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/devices.h"
#include "platform/linux/handles.h"

namespace {

APIRET ReadFile(OpenObject& object, void* buffer, ULONG count, ULONG* actual) {
    ssize_t got = ::read(object.fd, buffer, count);
    if (got < 0) return RcFromErrno(errno);
    *actual = static_cast<ULONG>(got);
    return NO_ERROR;
}

APIRET WriteFile(OpenObject& object, const void* buffer, ULONG count, ULONG* actual) {
    return WriteOnce(object.fd, buffer, count, actual);
}

APIRET SetFilePointer(OpenObject& object, LONGLONG offset, ULONG method, LONGLONG* actual) {
    if (method > FILE_END) return ERROR_INVALID_PARAMETER;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(object.fd, static_cast<off_t>(offset), whence);
    if (position < 0) return RcFromErrno(errno);
    *actual = static_cast<LONGLONG>(position);
    return NO_ERROR;
}

APIRET SetFileSize(OpenObject& object, LONGLONG size) {
    if (size < 0) return ERROR_INVALID_PARAMETER;
    // Interrupted only by a caught signal; the stop request must not turn
    // a repair of the file into a failure.
    int result;
    do {
        result = ::ftruncate(object.fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? NO_ERROR : RcFromErrno(errno);
}

void CloseFile(OpenObject& object) {
    ::close(object.fd);
}

const DeviceOps fileOps = {ReadFile, WriteFile,      nullptr,    CloseFile,
                           nullptr,  SetFilePointer, SetFileSize};

int AccessFlags(ULONG openMode) {
    switch (openMode & OPEN_ACCESS_MASK) {
        case OPEN_ACCESS_READONLY:
            return O_RDONLY;
        case OPEN_ACCESS_WRITEONLY:
            return O_WRONLY;
        default:
            return O_RDWR;
    }
}

// The advisory lock that stands for the share mode, or 0 for none.
int ShareLock(ULONG openMode) {
    ULONG share = openMode & OPEN_SHARE_MASK;
    if (share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE) return LOCK_EX;
    if ((openMode & OPEN_ACCESS_MASK) != OPEN_ACCESS_READONLY) return LOCK_SH;
    return 0;
}

// ERROR_OPEN_FAILED for a name that is neither a regular file nor a folder
// (a link is not followed), ERROR_ACCESS_DENIED for a folder, else NO_ERROR.
APIRET KindOf(mode_t mode) {
    if (S_ISREG(mode)) return NO_ERROR;
    if (S_ISDIR(mode)) return ERROR_ACCESS_DENIED;
    return ERROR_OPEN_FAILED;
}

}  // namespace

APIRET OpenFileObject(const char* name, ULONG openFlags, ULONG openMode, HFILE* handle,
                      ULONG* action) {
    // Looked at before anything is opened: opening a device or a FIFO may
    // act on it.  The open itself refuses a link (O_NOFOLLOW), does not wait
    // for a FIFO's other end (O_NONBLOCK), and checks again what it got, so
    // a name changed in between is refused all the same.
    struct stat info;
    if (::lstat(name, &info) == 0) {
        if (APIRET rc = KindOf(info.st_mode)) return rc;
    }
    int flags = AccessFlags(openMode) | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    if (openMode & OPEN_FLAGS_NOINHERIT) flags |= O_CLOEXEC;
    ULONG ifExists = openFlags & 0x0F;
    bool createIfNew = (openFlags & OPEN_ACTION_CREATE_IF_NEW) != 0;

    // First try the name as it exists; create it only where it does not, with
    // O_EXCL so that a file made by someone else meanwhile is not taken as new.
    ULONG opened = FILE_EXISTED;
    int fd = ::open(name, flags);
    if (fd < 0 && errno == ENOENT && createIfNew) {
        fd = ::open(name, flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST)
            fd = ::open(name, flags);
        else if (fd >= 0)
            opened = FILE_CREATED;
    }
    if (fd < 0 && errno == ELOOP) return ERROR_OPEN_FAILED;  // a link after all
    if (fd < 0) return RcFromOpenErrno(errno, name);
    APIRET kind = ::fstat(fd, &info) == 0 ? KindOf(info.st_mode) : RcFromErrno(errno);
    if (kind != NO_ERROR) {
        ::close(fd);
        return kind;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (opened == FILE_EXISTED && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) {
        ::close(fd);
        return ERROR_OPEN_FAILED;
    }

    int lock = ShareLock(openMode);
    if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
        APIRET rc = RcFromErrno(errno);
        ::close(fd);
        return rc;
    }

    if (opened == FILE_EXISTED && ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
        if (::ftruncate(fd, 0) != 0) {
            APIRET rc = RcFromErrno(errno);
            ::close(fd);
            return rc;
        }
        opened = FILE_TRUNCATED;
    }
    if (openMode & OPEN_FLAGS_SEQUENTIAL) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    *handle = AllocateHandle(&fileOps, fd);
    if (*handle == 0) {
        ::close(fd);
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    *action = opened;
    return NO_ERROR;
}
