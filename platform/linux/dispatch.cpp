// The Dos* operations on handles: DosOpen picks the device kind by name,
// the others look the handle up in the table and call its kind's operation;
// a kind without that operation answers with an error code.
#include <cstring>

#include "platform/linux/devices.h"
#include "platform/linux/handles.h"

namespace {

// "COM1".."COM8" exactly: index 0..7, else -1.
int ComIndexOf(const char* name) {
    if (std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '8' && name[4] == 0) {
        return name[3] - '1';
    }
    return -1;
}

}  // namespace

APIRET DosOpen(const char* name, HFILE* handle, ULONG* action, ULONG /*size*/, ULONG /*attribute*/,
               ULONG openFlags, ULONG openMode, void* /*eas*/) {
    *handle = 0;
    *action = 0;
    if (name == nullptr || name[0] == 0) return ERROR_FILE_NOT_FOUND;
    int comIndex = ComIndexOf(name);
    if (comIndex >= 0) return OpenComDevice(comIndex, openFlags, openMode, handle, action);
    size_t prefix = std::strlen(DEVICE_PATH_PREFIX);
    if (std::strncmp(name, DEVICE_PATH_PREFIX, prefix) == 0 && name[prefix] != 0) {
        return OpenComDeviceAt(name + prefix, -1, openFlags, openMode, handle, action);
    }
    if (std::strcmp(name, "TIMER0$") == 0) {
        return OpenTimerDevice(openFlags, openMode, handle, action);
    }
    return OpenFileObject(name, openFlags, openMode, handle, action);
}

APIRET DosClose(HFILE handle) {
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    object->ops->close(*object);
    FreeHandle(object);
    return NO_ERROR;
}

APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->read == nullptr) return ERROR_ACCESS_DENIED;
    return object->ops->read(*object, buffer, count, actual);
}

APIRET DosReadTimed(HFILE handle, void* buffer, ULONG count, ULONG* actual, ULONG timeoutMs) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->readTimed == nullptr) return ERROR_INVALID_FUNCTION;
    return object->ops->readTimed(*object, buffer, count, actual, timeoutMs);
}

APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->write == nullptr) return ERROR_ACCESS_DENIED;
    return object->ops->write(*object, buffer, count, actual);
}

APIRET DosSetFilePtrL(HFILE handle, LONGLONG offset, ULONG method, LONGLONG* actual) {
    *actual = 0;
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->setPointer == nullptr) return ERROR_INVALID_FUNCTION;
    return object->ops->setPointer(*object, offset, method, actual);
}

APIRET DosSetFileSizeL(HFILE handle, LONGLONG size) {
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->setSize == nullptr) return ERROR_INVALID_FUNCTION;
    return object->ops->setSize(*object, size);
}

APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmMax,
                   ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen) {
    OpenObject* object = LookUpHandle(handle);
    if (object == nullptr) return ERROR_INVALID_HANDLE;
    if (object->ops->ioctl == nullptr) return ERROR_INVALID_CATEGORY;
    return object->ops->ioctl(*object, category, function, parm, parmMax, parmLen, data, dataMax,
                              dataLen);
}
