// DosOpen's dispatch by name, the handle table, and the operations that
// only pass a handle on to its device kind.
#include "platform/linux/handles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

OpenObject handleTable[MAX_HANDLES];

// "COM1".."COM8" exactly: index 0..7, else -1.
int ComIndexOf(const char* name) {
    if (std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '8' && name[4] == 0) {
        return name[3] - '1';
    }
    return -1;
}

}  // namespace

HFILE AllocateHandle(const DeviceOps* ops, int fd, void* state) {
    for (int i = 0; i < MAX_HANDLES; ++i) {
        if (handleTable[i].ops == nullptr) {
            handleTable[i] = OpenObject{ops, fd, state};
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
    ssize_t written;
    do {
        written = ::write(fd, buffer, count);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return RcFromErrno(errno);
    *actual = static_cast<ULONG>(written);
    return NO_ERROR;
}

APIRET DosOpen(const char* name, HFILE* handle, ULONG* action, ULONG /*size*/, ULONG /*attribute*/,
               ULONG openFlags, ULONG openMode, void* /*eas*/) {
    *handle = 0;
    *action = 0;
    if (name == nullptr || name[0] == 0) return ERROR_FILE_NOT_FOUND;
    int comIndex = ComIndexOf(name);
    if (comIndex >= 0) return OpenComDevice(comIndex, openFlags, openMode, handle, action);
    if (std::strcmp(name, "TIMER0$") == 0) {
        return OpenTimerDevice(openFlags, openMode, handle, action);
    }
    return OpenFileObject(name, openFlags, openMode, handle, action);
}

APIRET DosClose(HFILE handle) {
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    object->ops->close(*object);
    *object = OpenObject{nullptr, -1, nullptr};
    return NO_ERROR;
}

APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->read == nullptr) return ERROR_ACCESS_DENIED;
    return object->ops->read(*object, buffer, count, actual);
}

APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->write == nullptr) return ERROR_ACCESS_DENIED;
    return object->ops->write(*object, buffer, count, actual);
}

APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmMax,
                   ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen) {
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->ioctl == nullptr) return ERROR_INVALID_CATEGORY;
    return object->ops->ioctl(*object, category, function, parm, parmMax, parmLen, data, dataMax,
                              dataLen);
}
