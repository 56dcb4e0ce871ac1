// The scripted platform layer; see fake_os.h.
#include "tests/fake/fake_os.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace fake {

std::vector<Call> calls;
std::recursive_mutex callsMutex;
std::function<APIRET(const char*, ULONG, ULONG, HFILE*, ULONG*)> open;
std::function<APIRET(HFILE)> close;
std::function<APIRET(HFILE, void*, ULONG, ULONG*)> read;
std::function<APIRET(HFILE, const void*, ULONG, ULONG*)> write;
std::function<APIRET(HFILE, LONGLONG, ULONG, LONGLONG*)> setFilePtr;
std::function<APIRET(HFILE, LONGLONG)> setFileSize;
std::function<APIRET(HFILE, ULONG, ULONG, void*, ULONG, ULONG*, void*, ULONG, ULONG*)> ioctl;
std::function<APIRET(ULONG, ULONG)> beep;
std::function<USHORT(KBDINFO*)> kbdGetStatus;
std::function<USHORT(KBDINFO*)> kbdSetStatus;
std::function<USHORT(KBDKEYINFO*, USHORT)> kbdCharIn;
std::function<int(void (*)(void*), ULONG, void*)> beginThread;
std::function<void*(ULONG)> selToFlat;
std::function<ULONG()> readCounter;
std::function<bool(int, char*, ULONG)> comDevicePath;
std::function<bool(const char*)> isCharacterDevice;
ULONG counterValue = 0;
DATETIME now = {};
APIRET dateTimeRc = NO_ERROR;
std::map<HFILE, std::vector<BYTE>> written;
std::map<HFILE, size_t> position;
void (*stopRequestHandler)() = nullptr;
int interruptSignalsIgnored = 0;
bool stderrIsTerminal = false;
ULONG terminalRoom = 0xFFFFFFFF;
int stopEventsPosted = 0;

namespace {

HFILE nextHandle = 1;

// Any non-null pointer will do: the fake's counter is read through the hook.
struct TimerCounterStandIn {
    int unused;
} counterStandIn;

void Record(Call call) {
    std::lock_guard<std::recursive_mutex> lock(callsMutex);
    calls.push_back(std::move(call));
}

std::vector<BYTE> Bytes(const void* p, ULONG n) {
    if (p == nullptr) return {};
    const BYTE* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}

}  // namespace

std::vector<Call> CallsOf(const std::string& op) {
    std::lock_guard<std::recursive_mutex> lock(callsMutex);
    std::vector<Call> result;
    for (const Call& c : calls) {
        if (c.op == op) result.push_back(c);
    }
    return result;
}

std::vector<std::string> CallSequence() {
    std::lock_guard<std::recursive_mutex> lock(callsMutex);
    std::vector<std::string> result;
    for (const Call& c : calls) result.push_back(c.op);
    return result;
}

void Reset() {
    std::lock_guard<std::recursive_mutex> lock(callsMutex);
    calls.clear();
    nextHandle = 1;
    written.clear();
    position.clear();
    counterValue = 0;
    now = DATETIME{};
    dateTimeRc = NO_ERROR;
    stopRequestHandler = nullptr;
    interruptSignalsIgnored = 0;
    stderrIsTerminal = false;
    terminalRoom = 0xFFFFFFFF;
    stopEventsPosted = 0;
    open = [](const char* name, ULONG flags, ULONG, HFILE* handle, ULONG* action) {
        // The devices are there; the folder holds no file yet.
        bool device = std::strncmp(name, "COM", 3) == 0 || std::strcmp(name, "TIMER0$") == 0 ||
                      std::strncmp(name, DEVICE_PATH_PREFIX, sizeof DEVICE_PATH_PREFIX - 1) == 0;
        if (!device && (flags & OPEN_ACTION_CREATE_IF_NEW) == 0) return ERROR_FILE_NOT_FOUND;
        *handle = nextHandle++;
        *action = device ? FILE_EXISTED : FILE_CREATED;
        return NO_ERROR;
    };
    close = [](HFILE) { return NO_ERROR; };
    read = [](HFILE, void*, ULONG, ULONG* actual) {
        *actual = 0;
        return NO_ERROR;
    };
    write = [](HFILE h, const void* buffer, ULONG count, ULONG* actual) {
        std::vector<BYTE>& file = written[h];
        size_t& at = position[h];
        if (file.size() < at + count) file.resize(at + count);
        std::memcpy(file.data() + at, buffer, count);
        at += count;
        *actual = count;
        return NO_ERROR;
    };
    setFilePtr = [](HFILE h, LONGLONG offset, ULONG method, LONGLONG* actual) {
        LONGLONG origin = method == FILE_BEGIN     ? 0
                          : method == FILE_CURRENT ? static_cast<LONGLONG>(position[h])
                                                   : static_cast<LONGLONG>(written[h].size());
        if (method > FILE_END || origin + offset < 0) return ERROR_INVALID_PARAMETER;
        position[h] = static_cast<size_t>(origin + offset);
        *actual = origin + offset;
        return NO_ERROR;
    };
    setFileSize = [](HFILE h, LONGLONG size) {
        if (size < 0) return ERROR_INVALID_PARAMETER;
        written[h].resize(static_cast<size_t>(size));
        return NO_ERROR;
    };
    ioctl = [](HFILE, ULONG, ULONG, void*, ULONG, ULONG*, void*, ULONG, ULONG*) {
        return NO_ERROR;
    };
    beep = [](ULONG, ULONG) { return NO_ERROR; };
    kbdGetStatus = [](KBDINFO*) -> USHORT { return 0; };
    kbdSetStatus = [](KBDINFO*) -> USHORT { return 0; };
    kbdCharIn = [](KBDKEYINFO*, USHORT) -> USHORT { return 1; };
    beginThread = [](void (*)(void*), ULONG, void*) { return 7; };
    selToFlat = [](ULONG farAddress) -> void* {
        return farAddress == 0 ? nullptr : &counterStandIn;
    };
    readCounter = [] { return counterValue; };
    comDevicePath = [](int portIndex, char* path, ULONG size) {
        int length = std::snprintf(path, size, "/dev/ttyS%d", portIndex);
        return length >= 0 && static_cast<ULONG>(length) < size;
    };
    isCharacterDevice = [](const char*) { return false; };
}

void ScriptReads(std::vector<std::vector<BYTE>> chunks) {
    auto queue = std::make_shared<std::vector<std::vector<BYTE>>>(std::move(chunks));
    auto next = std::make_shared<size_t>(0);
    read = [queue, next](HFILE, void* buffer, ULONG count, ULONG* actual) {
        *actual = 0;
        if (*next < queue->size()) {
            const std::vector<BYTE>& chunk = (*queue)[(*next)++];
            ULONG n = chunk.size() < count ? static_cast<ULONG>(chunk.size()) : count;
            if (n > 0) std::memcpy(buffer, chunk.data(), n);
            *actual = n;
        }
        return NO_ERROR;
    };
}

void ScriptCounter(std::vector<ULONG> readings) {
    auto queue = std::make_shared<std::vector<ULONG>>(std::move(readings));
    auto next = std::make_shared<size_t>(0);
    readCounter = [queue, next] {
        if (queue->empty()) return counterValue;
        ULONG value = (*queue)[*next < queue->size() ? *next : queue->size() - 1];
        ++*next;
        return value;
    };
}

}  // namespace fake

using fake::Bytes;
using fake::Call;
using fake::Record;

APIRET DosOpen(const char* name, HFILE* handle, ULONG* action, ULONG, ULONG, ULONG openFlags,
               ULONG openMode, void*) {
    Call call;
    call.op = "DosOpen";
    call.name = name;
    call.a = openFlags;
    call.b = openMode;
    Record(call);
    *handle = 0;
    *action = 0;
    return fake::open(name, openFlags, openMode, handle, action);
}

APIRET DosClose(HFILE handle) {
    Call call;
    call.op = "DosClose";
    call.handle = handle;
    Record(call);
    return fake::close(handle);
}

APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual) {
    Call call;
    call.op = "DosRead";
    call.handle = handle;
    call.a = count;
    Record(call);
    *actual = 0;
    return fake::read(handle, buffer, count, actual);
}

APIRET DosReadTimed(HFILE handle, void* buffer, ULONG count, ULONG* actual, ULONG timeoutMs) {
    Call call;
    call.op = "DosReadTimed";
    call.handle = handle;
    call.a = count;
    call.b = timeoutMs;
    Record(call);
    *actual = 0;
    return fake::read(handle, buffer, count, actual);
}

void PostStopEvent() {
    Call call;
    call.op = "PostStopEvent";
    Record(call);
    ++fake::stopEventsPosted;
}

APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual) {
    Call call;
    call.op = "DosWrite";
    call.handle = handle;
    call.a = count;
    call.parm = Bytes(buffer, count);
    Record(call);
    *actual = 0;
    return fake::write(handle, buffer, count, actual);
}

APIRET DosSetFilePtrL(HFILE handle, LONGLONG offset, ULONG method, LONGLONG* actual) {
    Call call;
    call.op = "DosSetFilePtrL";
    call.handle = handle;
    call.a = method;
    call.offset = offset;
    Record(call);
    *actual = 0;
    return fake::setFilePtr(handle, offset, method, actual);
}

APIRET DosSetFileSizeL(HFILE handle, LONGLONG size) {
    Call call;
    call.op = "DosSetFileSizeL";
    call.handle = handle;
    call.offset = size;
    Record(call);
    return fake::setFileSize(handle, size);
}

APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmMax,
                   ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen) {
    Call call;
    call.op = "DosDevIOCtl";
    call.handle = handle;
    call.a = category;
    call.b = function;
    call.parm = Bytes(parm, parmMax);
    call.data = Bytes(data, dataMax);
    call.parmMax = parmMax;
    call.dataMax = dataMax;
    call.parmLen = parmLen ? static_cast<long>(*parmLen) : -1;
    call.dataLen = dataLen ? static_cast<long>(*dataLen) : -1;
    Record(call);
    return fake::ioctl(handle, category, function, parm, parmMax, parmLen, data, dataMax, dataLen);
}

APIRET DosSetPriority(ULONG scope, ULONG priorityClass, LONG delta, ULONG id) {
    Call call;
    call.op = "DosSetPriority";
    call.a = scope;
    call.b = priorityClass;
    call.c = static_cast<ULONG>(delta);
    call.d = id;
    Record(call);
    return NO_ERROR;
}

APIRET DosBeep(ULONG frequency, ULONG duration) {
    Call call;
    call.op = "DosBeep";
    call.a = frequency;
    call.b = duration;
    Record(call);
    return fake::beep(frequency, duration);
}

void* DosSelToFlat(ULONG farAddress) {
    Call call;
    call.op = "DosSelToFlat";
    call.a = farAddress;
    Record(call);
    return fake::selToFlat(farAddress);
}

APIRET DosGetDateTime(DATETIME* dateTime) {
    if (fake::dateTimeRc != NO_ERROR) return fake::dateTimeRc;
    *dateTime = fake::now;
    return NO_ERROR;
}

// Not recorded: the capture loop reads the counter for every record.
ULONG ReadTimerCounter(const TIMERCOUNTER*) {
    return fake::readCounter();
}

USHORT KbdGetStatus(KBDINFO* info, HKBD) {
    Call call;
    call.op = "KbdGetStatus";
    call.parm = Bytes(info, sizeof *info);
    Record(call);
    return fake::kbdGetStatus(info);
}

USHORT KbdSetStatus(KBDINFO* info, HKBD) {
    Call call;
    call.op = "KbdSetStatus";
    call.parm = Bytes(info, sizeof *info);
    Record(call);
    return fake::kbdSetStatus(info);
}

USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, HKBD) {
    Call call;
    call.op = "KbdCharIn";
    call.a = wait;
    Record(call);
    return fake::kbdCharIn(key, wait);
}

int BeginThread(void (*start)(void*), ULONG stackSize, void* argument) {
    Call call;
    call.op = "BeginThread";
    call.a = stackSize;
    Record(call);
    return fake::beginThread(start, stackSize, argument);
}

void SetUpConsoleStreams() {}

bool StandardErrorIsTerminal() {
    return fake::stderrIsTerminal;
}

ULONG WriteStandardErrorNoWait(const char* data, ULONG size) {
    if (!fake::stderrIsTerminal) return 0;
    ULONG taken = size < fake::terminalRoom ? size : fake::terminalRoom;
    fake::terminalRoom -= taken;
    std::fwrite(data, 1, taken, stderr);
    std::fflush(stderr);
    return taken;
}

void IgnoreInterruptSignals() {
    Call call;
    call.op = "IgnoreInterruptSignals";
    Record(call);
    ++fake::interruptSignalsIgnored;
}

void SetStopRequestHandler(void (*onStop)()) {
    Call call;
    call.op = "SetStopRequestHandler";
    Record(call);
    fake::stopRequestHandler = onStop;
}

bool ComDevicePath(int portIndex, char* path, ULONG size) {
    return fake::comDevicePath(portIndex, path, size);
}

bool IsCharacterDevice(const char* path) {
    Call call;
    call.op = "IsCharacterDevice";
    call.name = path;
    Record(call);
    return fake::isCharacterDevice(path);
}
