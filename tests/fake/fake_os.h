// A scripted stand-in for the platform layer, linked into the unit tests in
// place of platform/linux.
//
// Every operation appends a Call to fake::calls with its arguments (and the
// bytes of the blocks passed in), then answers through a hook that a test
// may replace.  fake::Reset() restores the defaults:
//   DosOpen     a device (COMn, TIMER0$): handles 1, 2, 3, ... in order,
//               action FILE_EXISTED, rc 0; a file: the folder is empty, so
//               it is created (FILE_CREATED, the next handle) when the open
//               may create, else ERROR_FILE_NOT_FOUND
//   DosRead     rc 0, nothing read
//   DosWrite    rc 0, everything written (kept in fake::written[handle],
//               at the handle's position, which moves on behind it)
//   DosSetFilePtrL / DosSetFileSizeL  rc 0, the position moved in / the
//               bytes of fake::written[handle] cut back or extended
//   DosDevIOCtl rc 0, blocks untouched
//   KbdCharIn   rc 1 (end of input)
//   BeginThread records and returns 7 without running anything
//   the timer counter reads fake::counterValue; DosSelToFlat gives a counter
//   for every far address but 0
//   DosGetDateTime gives fake::now
//   ComDevicePath gives /dev/ttyS<index>; IsCharacterDevice finds no device
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/osservices.h"

namespace fake {

struct Call {
    std::string op;    // "DosOpen", "DosDevIOCtl", ...
    std::string name;  // DosOpen's name
    HFILE handle = 0;
    ULONG a = 0, b = 0, c = 0, d = 0;  // see each operation below
    LONGLONG offset = 0;               // DosSetFilePtrL's offset, DosSetFileSizeL's size
    std::vector<BYTE> parm;            // parameter block as passed in (DosWrite: the bytes)
    std::vector<BYTE> data;            // data block as passed in
    ULONG parmMax = 0, dataMax = 0;
    long parmLen = -1, dataLen = -1;  // length words as passed in; -1: null
};
// DosOpen: a = open flags, b = open mode.  DosRead/DosWrite: a = count.
// DosReadTimed: a = count, b = the wait in ms (INDEFINITE_WAIT: none).
// DosSetFilePtrL: a = the origin (FILE_BEGIN ...).
// DosDevIOCtl: a = category, b = function.  DosBeep: a = Hz, b = ms.
// DosSetPriority: a = scope, b = class, c = delta, d = id.
// BeginThread: a = stack size.  KbdSetStatus: parm = the record.
// IsCharacterDevice: name = the path.

extern std::vector<Call> calls;
extern std::recursive_mutex callsMutex;

std::vector<Call> CallsOf(const std::string& op);
// The op names of all calls, in order, for checking a sequence.
std::vector<std::string> CallSequence();

extern std::function<APIRET(const char* name, ULONG flags, ULONG mode, HFILE* handle,
                            ULONG* action)>
    open;
extern std::function<APIRET(HFILE)> close;
extern std::function<APIRET(HFILE, void* buffer, ULONG count, ULONG* actual)> read;
// DosReadTimed answers through `read` as well; its call records the wait.
extern std::function<APIRET(HFILE, const void* buffer, ULONG count, ULONG* actual)> write;
extern std::function<APIRET(HFILE, LONGLONG offset, ULONG method, LONGLONG* actual)> setFilePtr;
extern std::function<APIRET(HFILE, LONGLONG size)> setFileSize;
extern std::function<APIRET(HFILE, ULONG category, ULONG function, void* parm, ULONG parmMax,
                            ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen)>
    ioctl;
extern std::function<APIRET(ULONG frequency, ULONG duration)> beep;
extern std::function<USHORT(KBDINFO*)> kbdGetStatus;
extern std::function<USHORT(KBDINFO*)> kbdSetStatus;
extern std::function<USHORT(KBDKEYINFO*, USHORT wait)> kbdCharIn;
extern std::function<int(void (*start)(void*), ULONG stackSize, void* argument)> beginThread;
extern std::function<void*(ULONG farAddress)> selToFlat;
extern std::function<ULONG()> readCounter;
extern std::function<bool(int portIndex, char* path, ULONG size)> comDevicePath;
extern std::function<bool(const char* path)> isCharacterDevice;

extern ULONG counterValue;
extern DATETIME now;
extern APIRET dateTimeRc;  // what DosGetDateTime returns
extern std::map<HFILE, std::vector<BYTE>> written;
extern std::map<HFILE, size_t> position;  // where the default DosWrite puts its bytes
extern void (*stopRequestHandler)();
extern int interruptSignalsIgnored;  // how often IgnoreInterruptSignals ran
extern bool stderrIsTerminal;        // what StandardErrorIsTerminal answers (false)
// How many more bytes WriteStandardErrorNoWait may put on standard error
// (where they go as they come); what finds no room is dropped.  Unlimited
// after Reset.
extern ULONG terminalRoom;
extern int stopEventsPosted;  // how often PostStopEvent ran

void Reset();

// Convenience scripts.
// DosRead answers with each chunk in turn, then with count 0 forever.
void ScriptReads(std::vector<std::vector<BYTE>> chunks);
// The timer counter reads these values in turn, then stays at the last.
void ScriptCounter(std::vector<ULONG> readings);

}  // namespace fake
