// The operating-system services the recorder is written against.
//
// The recorder speaks the vocabulary of a small OS/2-style control program:
// 32-bit handles, unsigned return codes (0 is success), device I/O control
// requests with parameter and data blocks, keyboard services on handle 0.
// This header is the whole of that vocabulary; nothing above it includes a
// Linux header.  Two libraries implement it:
//   - platform/linux/ : the one that ships, over POSIX and Linux;
//   - tests/fake/     : a scripted stand-in that records every call, so that
//                       every failure path above this layer can be driven
//                       from a test without hardware.
//
// Names "COM1".."COM8" open the serial device, "\DEV\" followed by a path
// the terminal device at that path as a serial device, "TIMER0$" the
// millisecond timer device, any other name a file.  Return codes follow OS/2 where OS/2
// has a code for the condition; the full table is in man/pelitrax.1 (RETURN CODES).
#pragma once

#include <cstdint>

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using BYTE = std::uint8_t;
using APIRET = ULONG;
using HFILE = ULONG;
using HKBD = USHORT;

// ---- Return codes -------------------------------------------------------
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_FUNCTION = 1;  // request unknown to this device
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_NOT_READY = 21;  // the device is gone (hang-up, unplugged)
constexpr APIRET ERROR_WRITE_FAULT = 29;
constexpr APIRET ERROR_READ_FAULT = 30;
constexpr APIRET ERROR_GEN_FAILURE = 31;  // any condition without a code of its own
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_INTERRUPT = 95;
constexpr APIRET ERROR_OPEN_FAILED = 110;  // the name exists but is not that kind of device
constexpr APIRET ERROR_DISK_FULL = 112;
constexpr APIRET ERROR_INVALID_CATEGORY = 117;  // IOCtl category unknown to this handle
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// ---- DosOpen names, flags and modes -------------------------------------
// "\DEV\/dev/ttyUSB0" opens /dev/ttyUSB0 as COM1..COM8 open their devices.
constexpr char DEVICE_PATH_PREFIX[] = "\\DEV\\";

constexpr ULONG FILE_NORMAL = 0x0000;

// Open flags: what to do when the object exists (low nibble) or not (high).
constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// Open mode.
constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
constexpr ULONG OPEN_ACCESS_MASK = 0x0007;
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
constexpr ULONG OPEN_SHARE_MASK = 0x0070;
constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
constexpr ULONG OPEN_FLAGS_SEQUENTIAL = 0x0100;
constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;

// Origins of DosSetFilePtrL.
constexpr ULONG FILE_BEGIN = 0;
constexpr ULONG FILE_CURRENT = 1;
constexpr ULONG FILE_END = 2;

// Action reported by DosOpen.
constexpr ULONG FILE_EXISTED = 1;
constexpr ULONG FILE_CREATED = 2;
constexpr ULONG FILE_TRUNCATED = 3;

// ---- Device I/O control -------------------------------------------------
// Category 1: asynchronous communication (the COM device).
constexpr ULONG IOCTL_ASYNC = 0x01;
constexpr ULONG ASYNC_SETLINECTRL = 0x42;
constexpr ULONG ASYNC_EXTSETBAUDRATE = 0x43;
constexpr ULONG ASYNC_SETMODEMCTRL = 0x46;
constexpr ULONG ASYNC_SETDCBINFO = 0x53;
constexpr ULONG ASYNC_GETCOMMERROR = 0x6D;
constexpr ULONG ASYNC_GETDCBINFO = 0x73;

// Category 11: general device control.
constexpr ULONG IOCTL_GENERAL = 0x0B;
constexpr ULONG DEV_FLUSHINPUT = 0x01;

// Category 0x80: the millisecond timer device "TIMER0$".
constexpr ULONG IOCTL_TIMER = 0x80;
constexpr ULONG TMR_SETRESOLUTION = 0x02;   // parameter: ULONG counts per millisecond
constexpr ULONG TMR_GETCOUNTERADDR = 0x03;  // data: ULONG 16:16 far address of the counter

#pragma pack(push, 1)
// Device control block of the COM device (functions 0x73 and 0x53).
struct DCB {
    USHORT usWriteTimeout;  // 0.01 s units, counted from 0
    USHORT usReadTimeout;   // 0.01 s units, counted from 0
    BYTE fbCtlHndShake;
    BYTE fbFlowReplace;
    BYTE fbTimeout;
    BYTE bErrorReplacementChar;
    BYTE bBreakReplacementChar;
    BYTE bXONChar;
    BYTE bXOFFChar;
};

// fbTimeout bits.
constexpr BYTE MODE_NO_WRITE_TIMEOUT = 0x01;
constexpr BYTE MODE_READ_TIMEOUT_MASK = 0x06;
constexpr BYTE MODE_READ_TIMEOUT = 0x02;       // normal
constexpr BYTE MODE_WAIT_READ_TIMEOUT = 0x04;  // wait-for-something
constexpr BYTE MODE_NOWAIT_READ_TIMEOUT = 0x06;
constexpr BYTE MODE_BUFFER_MASK = 0x18;  // extended hardware buffering
constexpr BYTE MODE_BUFFER_NONE = 0x00;  // no FIFO
constexpr BYTE MODE_BUFFER_DISABLED = 0x08;
constexpr BYTE MODE_BUFFER_ENABLED = 0x10;
constexpr BYTE MODE_BUFFER_AUTO = 0x18;
constexpr BYTE MODE_RX_TRIGGER_MASK = 0x60;
constexpr BYTE MODE_RX_TRIGGER_1 = 0x00;
constexpr BYTE MODE_RX_TRIGGER_4 = 0x20;
constexpr BYTE MODE_RX_TRIGGER_8 = 0x40;
constexpr BYTE MODE_RX_TRIGGER_14 = 0x60;
constexpr BYTE MODE_TX_LOAD_16 = 0x80;

// Line characteristics (function 0x42).
struct LINECONTROL {
    BYTE bDataBits;  // 5..8
    BYTE bParity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    BYTE bStopBits;  // 0 one, 1 one and a half, 2 two
    BYTE fTransBreak;
};

// Modem control (function 0x46): bit 0 DTR, bit 1 RTS.
struct MODEMSTATUS {
    BYTE fbModemOn;   // a 1 turns the line on
    BYTE fbModemOff;  // a 0 turns the line off
};
constexpr BYTE DTR_ON = 0x01;
constexpr BYTE RTS_ON = 0x02;

// Extended bit rate (function 0x43).
struct EXTBITRATE {
    ULONG ulBitRate;
    BYTE bFraction;
};

// COM error word bits (function 0x6D).
constexpr USHORT RX_QUE_OVERRUN = 0x0001;
constexpr USHORT RX_HARDWARE_OVERRUN = 0x0002;
constexpr USHORT PARITY_ERROR = 0x0004;
constexpr USHORT FRAMING_ERROR = 0x0008;

// Keyboard status record.
struct KBDINFO {
    USHORT cb;  // size of the record, 10
    USHORT fsMask;
    USHORT chTurnAround;
    USHORT fsInterim;
    USHORT fsState;
};
constexpr USHORT KEYBOARD_ECHO_ON = 0x0001;
constexpr USHORT KEYBOARD_ECHO_OFF = 0x0002;
constexpr USHORT KEYBOARD_BINARY_MODE = 0x0004;
constexpr USHORT KEYBOARD_ASCII_MODE = 0x0008;

// One key event.
struct KBDKEYINFO {
    BYTE chChar;  // character code; 0x00 or 0xE0 for an extended key
    BYTE chScan;
    BYTE fbStatus;  // KBDTRF_FINAL_CHAR_IN when a complete character came in
    BYTE bNlsShift;
    USHORT fsState;
    ULONG time;
};
constexpr BYTE KBDTRF_FINAL_CHAR_IN = 0x40;
constexpr USHORT IO_WAIT = 0;
constexpr USHORT IO_NOWAIT = 1;

// Local calendar date and time.
struct DATETIME {
    BYTE hours;
    BYTE minutes;
    BYTE seconds;
    BYTE hundredths;
    BYTE day;
    BYTE month;
    USHORT year;
    SHORT timezone;
    BYTE weekday;
};
#pragma pack(pop)

static_assert(sizeof(DCB) == 11);
static_assert(sizeof(LINECONTROL) == 4);
static_assert(sizeof(MODEMSTATUS) == 2);
static_assert(sizeof(EXTBITRATE) == 5);
static_assert(sizeof(KBDINFO) == 10);

// Priority scopes and classes for DosSetPriority.
constexpr ULONG PRTYS_PROCESS = 0;
constexpr ULONG PRTYS_THREAD = 2;
constexpr ULONG PRTYC_NOCHANGE = 0;
constexpr ULONG PRTYC_IDLETIME = 1;
constexpr ULONG PRTYC_REGULAR = 2;
constexpr ULONG PRTYC_TIMECRITICAL = 3;

// The millisecond counter of the timer device.  It is an object whose
// reading costs no system call; ReadTimerCounter gives its present value.
struct TIMERCOUNTER;

// ---- Operations ---------------------------------------------------------
// Opens a file or a device.  `action` receives FILE_EXISTED, FILE_CREATED or
// FILE_TRUNCATED.  `size`, `attribute` and `eas` are accepted for their shape.
APIRET DosOpen(const char* name, HFILE* handle, ULONG* action, ULONG size, ULONG attribute,
               ULONG openFlags, ULONG openMode, void* eas);
APIRET DosClose(HFILE handle);
// On a COM device: waits for at least one character up to the read time-out
// and returns what is there (actual 0 after the time-out); ERROR_INTERRUPT
// when a signal cut the wait short; ERROR_NOT_READY when the device is gone.
APIRET DosRead(HFILE handle, void* buffer, ULONG count, ULONG* actual);
// The same with a wait of its own instead of the DCB's read time-out: at
// most `timeoutMs` milliseconds for the first character, INDEFINITE_WAIT
// for no limit.  Only a COM device offers it (others: ERROR_INVALID_FUNCTION).
APIRET DosReadTimed(HFILE handle, void* buffer, ULONG count, ULONG* actual, ULONG timeoutMs);
constexpr ULONG INDEFINITE_WAIT = 0xFFFFFFFF;
// Ends every wait of a COM read, now and from now on, with ERROR_INTERRUPT
// (what is there still arrives first): the recording is to stop.  Safe in
// a signal handler.
void PostStopEvent();
// One write call; succeeded only when rc is 0 and actual equals count.
APIRET DosWrite(HFILE handle, const void* buffer, ULONG count, ULONG* actual);
// A file's read/write position: set to `offset` from the origin `method`
// (FILE_BEGIN, FILE_CURRENT, FILE_END); `actual` receives the new position
// counted from the start.  64 bits: a trace grows past 4 GiB in about a
// week of full line rate.  Only a file offers it (others:
// ERROR_INVALID_FUNCTION).
APIRET DosSetFilePtrL(HFILE handle, LONGLONG offset, ULONG method, LONGLONG* actual);
// Cuts a file back to `size` bytes (or extends it with zeros); its
// position does not move.  Only a file offers it (others:
// ERROR_INVALID_FUNCTION).
APIRET DosSetFileSizeL(HFILE handle, LONGLONG size);
APIRET DosDevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmMax,
                   ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen);
APIRET DosSetPriority(ULONG scope, ULONG priorityClass, LONG delta, ULONG id);
// Sounds a tone; returns when `duration` milliseconds have passed.
APIRET DosBeep(ULONG frequency, ULONG duration);
// Turns a 16:16 far address handed out by a device into a flat pointer.
void* DosSelToFlat(ULONG farAddress);
APIRET DosGetDateTime(DATETIME* dateTime);

ULONG ReadTimerCounter(const TIMERCOUNTER* counter);

// Keyboard services on the process's standard input (handle 0).
USHORT KbdGetStatus(KBDINFO* info, HKBD keyboard);
USHORT KbdSetStatus(KBDINFO* info, HKBD keyboard);
// Waits for one key event; a non-zero rc (end of input, read error) leaves
// the record untouched.
USHORT KbdCharIn(KBDKEYINFO* key, USHORT wait, HKBD keyboard);

// The device that "COM<portIndex+1>" opens, by the platform's own mapping,
// into `path`; false when it does not fit in `size` bytes.
bool ComDevicePath(int portIndex, char* path, ULONG size);
// Whether `path` names a character device (a terminal such as
// /dev/ttyUSB0); false for any other object and for nothing there.
bool IsCharacterDevice(const char* path);

// Starts a thread with at least `stackSize` bytes of stack; returns its id
// or -1 when no thread could be made.
int BeginThread(void (*start)(void*), ULONG stackSize, void* argument);

// Console and process services of the C run-time, gathered here so that the
// modules above need no POSIX header.
// Standard output and standard error line-buffered, wherever they lead.
void SetUpConsoleStreams();
// Whether standard error is a terminal that WriteStandardErrorNoWait can
// reach (where a status line may be drawn).
bool StandardErrorIsTerminal();
// Writes to standard error's terminal without ever waiting for it: one that
// has stopped taking output (Ctrl-S, a stalled remote session) gets what its
// output queue has room for and the rest is dropped.  Returns how many
// bytes went out; 0 where standard error is no such terminal.
ULONG WriteStandardErrorNoWait(const char* data, ULONG size);
// Ctrl-C (SIGINT) and Ctrl-Break (SIGQUIT on Linux) ignored from now on.
void IgnoreInterruptSignals();
// `onStop` runs (in signal context) when the process is asked to stop
// (SIGTERM, SIGHUP).  It may only do async-signal-safe work.
void SetStopRequestHandler(void (*onStop)());
