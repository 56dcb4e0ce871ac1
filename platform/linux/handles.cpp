// The handle table, the errno translation and the one-write helper that
// every device kind shares; see handles.h.
#include "platform/linux/handles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

OpenObject handleTable[MAX_HANDLES];

}  // namespace

HFILE AllocateHandle(const DeviceOps* ops, int fd) {
    for (int i = 0; i < MAX_HANDLES; ++i) {
        if (handleTable[i].ops == nullptr) {
            handleTable[i].ops = ops;
            handleTable[i].fd = fd;
            std::memset(handleTable[i].state, 0, sizeof handleTable[i].state);
            return static_cast<HFILE>(i + 1);
        }
    }
    return 0;
}

OpenObject* LookUpHandle(HFILE handle) {
    if (handle == 0 || handle > MAX_HANDLES) return nullptr;
    OpenObject* object = &handleTable[handle - 1];
    return object->ops != nullptr ? object : nullptr;
}

void FreeHandle(OpenObject* object) {
    object->ops = nullptr;
    object->fd = -1;
}

namespace {

bool FolderExists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return true;
    char folder[4096];
    size_t length = static_cast<size_t>(slash - path);
    if (length == 0) return true;
    if (length >= sizeof folder) return false;
    std::memcpy(folder, path, length);
    folder[length] = 0;
    struct stat info;
    return ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

APIRET RcFromOpenErrno(int error, const char* path) {
    if (error == ENOENT && !FolderExists(path)) return ERROR_PATH_NOT_FOUND;
    return RcFromErrno(error);
}

APIRET RcFromErrno(int error) {
    switch (error) {
        case 0:
            return NO_ERROR;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EINTR:
            return ERROR_INTERRUPT;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENXIO:
        case ENODEV:
        case EIO:
            return ERROR_NOT_READY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTTY:
            return ERROR_OPEN_FAILED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

APIRET WriteOnce(int fd, const void* buffer, ULONG count, ULONG* actual) {
    *actual = 0;
    ssize_t written = ::write(fd, buffer, count);
    if (written < 0) return RcFromErrno(errno);  // EINTR: ERROR_INTERRUPT
    *actual = static_cast<ULONG>(written);
    return NO_ERROR;
}
