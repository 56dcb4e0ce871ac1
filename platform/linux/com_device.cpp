// The COM device: "COM1".."COM8" over a Linux terminal device.
//
// DosOpen maps the name to a tty path (see com_device.h), opens it without
// waiting for carrier, makes sure it is a terminal and takes it
// exclusively; it changes no setting, so that a port the recorder refuses
// after looking at it (no FIFO) stays as its user left it.  Raw mode comes
// with the first DCB that is set.  What the driver can tell about itself is
// probed once, at the open: whether the UART has a FIFO (TIOCGSERIAL),
// whether it is one whose limits the generic rules miss (uart_kind.h),
// whether it has a receive trigger level in sysfs (rx_trig_bytes) and may
// set it,
// whether it keeps error counters (TIOCGICOUNT, whose first reading is the
// baseline of the error word), and whether it is a pseudo-terminal.
//
// DosRead waits in poll() for the read time-out of the DCB, 10 ms for each
// of its units counted from 0, DosReadTimed for the time it is given, and
// then reads what is there; a hang-up is ERROR_NOT_READY, never an empty
// read.  Both wait on the stop event too (stop_event.h), so that a stop
// request ends even a wait without limit.  DosDevIOCtl category 1 takes the
// DCB, line control, modem control and bit rate requests and answers the
// DCB and the error word; category 11 function 1 flushes the input.
// Per-handle state sits in the handle's slot: nothing is allocated, and the
// read and the error query make no system call beyond poll, read and one
// TIOCGICOUNT, since the capture loop issues them on every pass.
#include "platform/linux/com_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/com_termios.h"
#include "platform/linux/devices.h"
#include "platform/linux/handles.h"
#include "platform/linux/stop_event.h"
#include "platform/linux/uart_kind.h"

namespace {

struct ComPort {
    bool writable;         // opened for writing as well
    bool exclusive;        // TIOCEXCL set by this open
    bool pseudoTerminal;   // no line: format not programmable, no modem lines
    bool hasCounters;      // TIOCGICOUNT works
    BYTE buffering;        // MODE_BUFFER_NONE or MODE_BUFFER_ENABLED, as probed
    DCB dcb;               // as last set; what function 0x73 reports
    ComCounters last;      // counters at the previous error-word query
    UartIdentity uart;     // the UARTs whose limits the generic rules miss
    int portNumber;        // n of COMn, for the one message of this file; 0: by its path
    char triggerPath[64];  // rx_trig_bytes of an 8250 UART, or empty
    int triggerDenied;     // errno of the write access test, 0 when writable
    bool triggerReported;  // the level that could not be set has been told
};

ComPort& PortOf(OpenObject& object) {
    return StateOf<ComPort>(object);
}

// A setting that the driver accepted but did not keep (6 data bits on an
// adapter that only does 7 and 8) is an invalid parameter for this port.
APIRET RcFromLine(int result) {
    return result == LINE_NOT_TAKEN ? ERROR_INVALID_PARAMETER : RcFromErrno(result);
}

// A parameter or data block that holds at least `size` bytes; its length
// word, where there is one, is set to the size used.
bool Block(void* block, ULONG max, ULONG* length, ULONG size) {
    if (block == nullptr || max < size) return false;
    if (length != nullptr) *length = size;
    return true;
}

// Raises and drops modem lines.  A pseudo-terminal has none and answers
// ENOTTY: there is nothing to set, so that is success.
APIRET ChangeModemLines(int fd, int raise, int drop) {
    if (raise != 0 && ::ioctl(fd, TIOCMBIS, &raise) != 0 && errno != ENOTTY) {
        return RcFromErrno(errno);
    }
    if (drop != 0 && ::ioctl(fd, TIOCMBIC, &drop) != 0 && errno != ENOTTY) {
        return RcFromErrno(errno);
    }
    return NO_ERROR;
}

// The errors since the previous query, which this query clears.  A driver
// without counters has no way to report an error, so its word is 0 and the
// query succeeds: the capture loop only cuts packets after a clean query.
APIRET QueryErrorWord(int fd, ComPort& port, USHORT* word) {
    *word = 0;
    if (!port.hasCounters) return NO_ERROR;
    serial_icounter_struct counts;
    if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) return RcFromErrno(errno);
    ComCounters now = {static_cast<unsigned>(counts.buf_overrun),
                       static_cast<unsigned>(counts.overrun), static_cast<unsigned>(counts.parity),
                       static_cast<unsigned>(counts.frame)};
    *word = ComErrorWord(port.last, now);
    port.last = now;
    return NO_ERROR;
}

// The trigger level in characters that the driver reports, 0 when the
// file cannot be read.
int ReadTriggerLevel(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[16] = {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::atoi(text) : 0;
}

// Writes a level; 0 or the errno of the failure.
int WriteTriggerLevel(const char* path, int level) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char text[8];
    int length = std::snprintf(text, sizeof text, "%d", level);
    int error = ::write(fd, text, static_cast<std::size_t>(length)) == length ? 0 : errno;
    ::close(fd);
    return error;
}

// The 8250 driver offers the receive FIFO's trigger level in sysfs; only
// root may write it, and the driver rounds a count to a level the UART
// has.  Whatever happened, the level read back is the one in force, and the
// DCB gets its bits: it never claims a level that was not set.  A level
// other than the one asked is told once per open.  Other drivers have no
// such file: nothing can be set there, and the bits stay as asked.
BYTE SetTriggerLevel(ComPort& port, BYTE fbTimeout) {
    static const int levels[] = {1, 4, 8, 14};
    BYTE asked = fbTimeout & MODE_RX_TRIGGER_MASK;
    if (port.triggerPath[0] == 0) return asked;
    int askedLevel = levels[asked >> 5];
    int error = port.triggerDenied != 0 ? port.triggerDenied
                                        : WriteTriggerLevel(port.triggerPath, askedLevel);
    int level = ReadTriggerLevel(port.triggerPath);
    if (level <= 0) return port.dcb.fbTimeout & MODE_RX_TRIGGER_MASK;  // the last known
    BYTE inForce = ComTriggerBits(level);
    if (inForce != asked && !port.triggerReported) {
        const char* why = error != 0 ? std::strerror(error) : "the UART has no such level";
        if (port.portNumber > 0) {
            std::fprintf(stderr, "COM%d: receive trigger level is %d characters, not %d: %s\n",
                         port.portNumber, level, askedLevel, why);
        } else {
            std::fprintf(stderr, "/dev/%s: receive trigger level is %d characters, not %d: %s\n",
                         port.uart.tty, level, askedLevel, why);
        }
        port.triggerReported = true;
    }
    return inForce;
}

APIRET SetDcb(int fd, ComPort& port, const DCB& dcb) {
    BYTE dtrMode = dcb.fbCtlHndShake & 0x03;
    bool ctsOutput = (dcb.fbCtlHndShake & 0x08) != 0;
    BYTE rtsMode = dcb.fbFlowReplace >> 6;
    BYTE readMode = dcb.fbTimeout & MODE_READ_TIMEOUT_MASK;
    // Linux has no DTR input handshaking, no DSR or DCD handshaking or DSR
    // sensitivity, no replacement characters for errors and breaks, no null
    // stripping and no RTS toggling; its RTS/CTS handshaking is one switch
    // for both directions.  Such a DCB is refused rather than half-applied.
    if (dtrMode > 1 || (dcb.fbCtlHndShake & 0xF4) != 0 || (dcb.fbFlowReplace & 0x3C) != 0 ||
        rtsMode == 3 || ctsOutput != (rtsMode == 2)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Only the reads that return early (wait-for-something) or at once
    // (no-wait) are offered; the recorder needs the first.
    if (readMode != MODE_WAIT_READ_TIMEOUT && readMode != MODE_NOWAIT_READ_TIMEOUT) {
        return ERROR_INVALID_PARAMETER;
    }

    // Setting a DCB is where the port is taken into use: from here on no
    // character is edited, echoed or turned into a signal.
    if (int error = ComMakeRaw(fd)) return RcFromErrno(error);
    ComFlow flow = {(dcb.fbFlowReplace & 0x01) != 0, (dcb.fbFlowReplace & 0x02) != 0, ctsOutput,
                    dcb.bXONChar, dcb.bXOFFChar};
    if (int error = ComSetFlow(fd, flow)) return RcFromErrno(error);
    // Control mode "disabled" holds the line off, "enabled" holds it on;
    // under RTS handshaking the driver moves RTS itself.
    int raise = (dtrMode == 1 ? TIOCM_DTR : 0) | (rtsMode == 1 ? TIOCM_RTS : 0);
    int drop = (dtrMode == 0 ? TIOCM_DTR : 0) | (rtsMode == 0 ? TIOCM_RTS : 0);
    if (APIRET rc = ChangeModemLines(fd, raise, drop)) return rc;
    BYTE trigger = SetTriggerLevel(port, dcb.fbTimeout);

    port.dcb = dcb;
    // The FIFO cannot be switched off on Linux, nor conjured up: the
    // buffering bits report what the UART has, a request only chooses
    // between the states of a UART that has one.
    BYTE buffering = dcb.fbTimeout & MODE_BUFFER_MASK;
    if (port.buffering == MODE_BUFFER_NONE || buffering == MODE_BUFFER_NONE) {
        buffering = port.buffering;
    }
    port.dcb.fbTimeout = static_cast<BYTE>(
        (dcb.fbTimeout & ~(MODE_BUFFER_MASK | MODE_RX_TRIGGER_MASK)) | buffering | trigger);
    return NO_ERROR;
}

APIRET SetLineControl(int fd, const ComPort& port, const LINECONTROL& line) {
    int dataBits = line.bDataBits;
    if (dataBits < 5 || dataBits > 8 || line.bParity > 4 || line.bStopBits > 2 ||
        line.fTransBreak > 1) {
        return ERROR_INVALID_PARAMETER;
    }
    // A UART sends one and a half stop bits only with 5 data bits, and two
    // only with more: both are CSTOPB.
    bool fiveBits = dataBits == 5;
    if ((line.bStopBits == 1 && !fiveBits) || (line.bStopBits == 2 && fiveBits)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (APIRET rc = CheckUartDataBits(port.uart, dataBits)) return rc;
    // A pseudo-terminal has no line: it always reads back CS8 and no parity,
    // so its format is left as it is instead of being refused.
    int result =
        ComSetFormat(fd, dataBits, line.bParity, line.bStopBits != 0, !port.pseudoTerminal);
    if (result != 0) return RcFromLine(result);
    if (::ioctl(fd, line.fTransBreak ? TIOCSBRK : TIOCCBRK) != 0 && errno != ENOTTY) {
        return RcFromErrno(errno);
    }
    return NO_ERROR;
}

APIRET SetModemControl(int fd, ComPort& port, const MODEMSTATUS& modem, void* data, ULONG dataMax,
                       ULONG* dataLen) {
    int on = modem.fbModemOn;
    int off = modem.fbModemOff;
    // Only DTR (bit 0) and RTS (bit 1) exist; a line cannot be raised and
    // dropped at once.
    if ((on & ~0x03) != 0 || (off | 0x03) != 0xFF || (on & ~off & 0x03) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (data != nullptr && !Block(data, dataMax, dataLen, sizeof(USHORT))) {
        return ERROR_INVALID_PARAMETER;
    }
    int raise = ((on & DTR_ON) ? TIOCM_DTR : 0) | ((on & RTS_ON) ? TIOCM_RTS : 0);
    int drop = ((~off & DTR_ON) ? TIOCM_DTR : 0) | ((~off & RTS_ON) ? TIOCM_RTS : 0);
    if (APIRET rc = ChangeModemLines(fd, raise, drop)) return rc;
    if (data == nullptr) return NO_ERROR;
    USHORT word;
    APIRET rc = QueryErrorWord(fd, port, &word);
    std::memcpy(data, &word, sizeof word);
    return rc;
}

APIRET SetBitRate(int fd, const EXTBITRATE& rate) {
    if (rate.ulBitRate == 0 || rate.bFraction != 0) return ERROR_INVALID_PARAMETER;
    return RcFromLine(ComSetBitRate(fd, rate.ulBitRate));
}

APIRET IoctlCom(OpenObject& object, ULONG category, ULONG function, void* parm, ULONG parmMax,
                ULONG* parmLen, void* data, ULONG dataMax, ULONG* dataLen) {
    ComPort& port = PortOf(object);
    if (category == IOCTL_GENERAL) {
        if (function != DEV_FLUSHINPUT) return ERROR_INVALID_FUNCTION;
        return RcFromErrno(ComFlushInput(object.fd));
    }
    if (category != IOCTL_ASYNC) return ERROR_INVALID_CATEGORY;

    // The packed blocks may sit at any address: they are copied, never cast.
    switch (function) {
        case ASYNC_GETDCBINFO:
            if (!Block(data, dataMax, dataLen, sizeof(DCB))) return ERROR_INVALID_PARAMETER;
            std::memcpy(data, &port.dcb, sizeof(DCB));
            return NO_ERROR;
        case ASYNC_SETDCBINFO: {
            DCB dcb;
            if (!Block(parm, parmMax, parmLen, sizeof dcb)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&dcb, parm, sizeof dcb);
            return SetDcb(object.fd, port, dcb);
        }
        case ASYNC_SETLINECTRL: {
            LINECONTROL line;
            if (!Block(parm, parmMax, parmLen, sizeof line)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&line, parm, sizeof line);
            return SetLineControl(object.fd, port, line);
        }
        case ASYNC_SETMODEMCTRL: {
            MODEMSTATUS modem;
            if (!Block(parm, parmMax, parmLen, sizeof modem)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&modem, parm, sizeof modem);
            return SetModemControl(object.fd, port, modem, data, dataMax, dataLen);
        }
        case ASYNC_EXTSETBAUDRATE: {
            EXTBITRATE rate;
            if (!Block(parm, parmMax, parmLen, sizeof rate)) return ERROR_INVALID_PARAMETER;
            std::memcpy(&rate, parm, sizeof rate);
            return SetBitRate(object.fd, rate);
        }
        case ASYNC_GETCOMMERROR: {
            if (!Block(data, dataMax, dataLen, sizeof(USHORT))) return ERROR_INVALID_PARAMETER;
            USHORT word;
            APIRET rc = QueryErrorWord(object.fd, port, &word);
            std::memcpy(data, &word, sizeof word);
            return rc;
        }
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Waits up to `timeoutMs` (-1: no limit) for a character or the stop
// event, then reads what is there.
APIRET ReadComWithin(OpenObject& object, void* buffer, ULONG count, ULONG* actual, int timeoutMs) {
    pollfd ready[2] = {{object.fd, POLLIN, 0}, {StopEventFd(), POLLIN, 0}};
    // Without a stop event a long wait comes back empty after STOP_POLL_MS,
    // so that its caller looks at the stop request again (a signal's EINTR
    // reaches this thread only now and then).
    if (ready[1].fd < 0 && (timeoutMs < 0 || timeoutMs > STOP_POLL_MS)) timeoutMs = STOP_POLL_MS;
    int events = ::poll(ready, 2, timeoutMs);
    if (events < 0) return RcFromErrno(errno);  // EINTR: ERROR_INTERRUPT
    if (events == 0) return NO_ERROR;           // silence for the whole time-out
    // Characters still queued are delivered before the hang-up is reported.
    // An unplugged adapter or a closed pty master is POLLHUP/POLLERR with
    // nothing to read, at once and on every call after.
    if (ready[0].revents == 0) return ERROR_INTERRUPT;  // only the stop event
    if ((ready[0].revents & POLLIN) == 0) return ERROR_NOT_READY;
    if (count == 0) return NO_ERROR;
    ssize_t got = ::read(object.fd, buffer, count);
    if (got > 0) {
        *actual = static_cast<ULONG>(got);
        return NO_ERROR;
    }
    // A hung-up tty reads 0 (VMIN 1 rules that out for a live one) or EIO.
    if (got == 0) return ERROR_NOT_READY;
    if (errno == EAGAIN) return NO_ERROR;
    return RcFromErrno(errno);
}

APIRET ReadCom(OpenObject& object, void* buffer, ULONG count, ULONG* actual) {
    const ComPort& port = PortOf(object);
    bool noWait = (port.dcb.fbTimeout & MODE_READ_TIMEOUT_MASK) == MODE_NOWAIT_READ_TIMEOUT;
    // The time-out counts 0.01 s units from 0; VTIME's tenths are too coarse.
    int timeoutMs = noWait ? 0 : 10 * (port.dcb.usReadTimeout + 1);
    return ReadComWithin(object, buffer, count, actual, timeoutMs);
}

APIRET ReadComTimed(OpenObject& object, void* buffer, ULONG count, ULONG* actual, ULONG timeoutMs) {
    // poll() takes an int: a longer wait is no limit in practice (24 days).
    int wait =
        timeoutMs == INDEFINITE_WAIT || timeoutMs > 0x7FFFFFFF ? -1 : static_cast<int>(timeoutMs);
    return ReadComWithin(object, buffer, count, actual, wait);
}

APIRET WriteCom(OpenObject& object, const void* buffer, ULONG count, ULONG* actual) {
    if (!PortOf(object).writable) return ERROR_ACCESS_DENIED;
    return WriteOnce(object.fd, buffer, count, actual);
}

void ReleaseFd(int fd, bool exclusive) {
    // The exclusive flag belongs to the tty, not to this descriptor.
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void CloseCom(OpenObject& object) {
    ReleaseFd(object.fd, PortOf(object).exclusive);
}

const DeviceOps comOps = {ReadCom, WriteCom, IoctlCom, CloseCom, ReadComTimed, nullptr, nullptr};

// Unix98 pty slaves (/dev/pts/N) have majors 136 to 143.
bool IsPseudoTerminal(dev_t device) {
    unsigned deviceMajor = major(device);
    return deviceMajor >= 136 && deviceMajor <= 143;
}

// Only a UART with a FIFO has the file; it is readable by everyone.
void FindTriggerFile(dev_t device, ComPort& port) {
    char* path = port.triggerPath;
    std::size_t size = sizeof port.triggerPath;
    int length = std::snprintf(path, size, "/sys/dev/char/%u:%u/rx_trig_bytes", major(device),
                               minor(device));
    if (length < 0 || static_cast<std::size_t>(length) >= size || ReadTriggerLevel(path) <= 0) {
        path[0] = 0;
        return;
    }
    port.triggerDenied = ::access(path, W_OK) == 0 ? 0 : errno;
}

// What the port can do and how it stands right after the open.
void ProbePort(int fd, dev_t device, ComPort& port) {
    port.pseudoTerminal = IsPseudoTerminal(device);
    serial_struct serial;
    std::memset(&serial, 0, sizeof serial);
    bool reported = ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    ProbeUart(major(device), minor(device), reported, serial.type, &port.uart);
    port.buffering = UartBuffering(port.uart.kind, reported, serial.type, serial.xmit_fifo_size);
    FindTriggerFile(device, port);
    serial_icounter_struct counts;
    port.hasCounters = ::ioctl(fd, TIOCGICOUNT, &counts) == 0;
    if (port.hasCounters) {
        port.last = {static_cast<unsigned>(counts.buf_overrun),
                     static_cast<unsigned>(counts.overrun), static_cast<unsigned>(counts.parity),
                     static_cast<unsigned>(counts.frame)};
    }

    // The DCB of a freshly opened port: Linux raises DTR and RTS on open
    // (under RTS/CTS handshaking the driver moves RTS), the flow control is
    // what the terminal had, reads wait for something.
    ComFlow flow = {};
    ComGetFlow(fd, &flow);
    port.dcb = DCB{};
    port.dcb.fbCtlHndShake = static_cast<BYTE>(0x01 | (flow.rtsCts ? 0x08 : 0));
    port.dcb.fbFlowReplace = static_cast<BYTE>(
        (flow.xonOutput ? 0x01 : 0) | (flow.xonInput ? 0x02 : 0) | (flow.rtsCts ? 0x80 : 0x40));
    BYTE trigger = port.triggerPath[0] != 0 ? ComTriggerBits(ReadTriggerLevel(port.triggerPath))
                                            : MODE_RX_TRIGGER_1;
    port.dcb.fbTimeout = static_cast<BYTE>(MODE_WAIT_READ_TIMEOUT | port.buffering | trigger);
    port.dcb.bXONChar = flow.xonChar;
    port.dcb.bXOFFChar = flow.xoffChar;
}

// Everything after the open(2) that makes the descriptor a COM port.
APIRET TakePort(int fd, ULONG openMode, ComPort& port) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return RcFromErrno(errno);
    // A regular file, a directory or /dev/null is no port.
    if (!S_ISCHR(info.st_mode) || !::isatty(fd)) return ERROR_OPEN_FAILED;
    ULONG share = openMode & OPEN_SHARE_MASK;
    bool deny = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE ||
                share == OPEN_SHARE_DENYREAD;
    // TIOCEXCL keeps out everyone but root; the lock keeps out root as well
    // (and every other program that locks its ports).
    if (::flock(fd, (deny ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return RcFromErrno(errno);
    if (deny) {
        if (::ioctl(fd, TIOCEXCL) != 0) return RcFromErrno(errno);
        port.exclusive = true;
    }
    ProbePort(fd, info.st_rdev, port);
    return NO_ERROR;
}

}  // namespace

bool ComDevicePath(int portIndex, char* path, ULONG size) {
    char variable[] = "PELITRAX_COM1";
    variable[12] = static_cast<char>('1' + portIndex);
    const char* mapped = std::getenv(variable);
    int length = mapped != nullptr && mapped[0] != 0
                     ? std::snprintf(path, size, "%s", mapped)
                     : std::snprintf(path, size, "/dev/ttyS%d", portIndex);
    return length >= 0 && static_cast<ULONG>(length) < size;
}

// stat, not lstat: the names under /dev/serial/by-id are links to the
// devices.
bool IsCharacterDevice(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

USHORT ComErrorWord(const ComCounters& previous, const ComCounters& now) {
    USHORT word = 0;
    if (now.bufOverrun != previous.bufOverrun) word |= RX_QUE_OVERRUN;
    if (now.overrun != previous.overrun) word |= RX_HARDWARE_OVERRUN;
    if (now.parity != previous.parity) word |= PARITY_ERROR;
    if (now.frame != previous.frame) word |= FRAMING_ERROR;
    return word;
}

BYTE ComBuffering(bool reported, int type, int xmitFifoSize) {
    // USB serial drivers report PORT_UNKNOWN and buffer in the adapter.
    if (!reported || type == PORT_UNKNOWN) return MODE_BUFFER_ENABLED;
    switch (type) {
        case PORT_8250:
        case PORT_16450:
        case PORT_16550:  // its FIFO is broken and the driver leaves it off
        case PORT_CIRRUS:
        case PORT_16650:
            return MODE_BUFFER_NONE;
        default:
            return xmitFifoSize <= 1 ? MODE_BUFFER_NONE : MODE_BUFFER_ENABLED;
    }
}

BYTE ComTriggerBits(int level) {
    if (level >= 14) return MODE_RX_TRIGGER_14;
    if (level >= 8) return MODE_RX_TRIGGER_8;
    if (level >= 4) return MODE_RX_TRIGGER_4;
    return MODE_RX_TRIGGER_1;
}

// The open flags do not matter here: a device is there or not, and nothing
// is ever created under a port's name (no O_CREAT).  O_NONBLOCK keeps the
// open from waiting for carrier and stays on, since every read waits in
// poll() first.
APIRET OpenComDevice(int portIndex, ULONG openFlags, ULONG openMode, HFILE* handle, ULONG* action) {
    char path[4096];
    if (!ComDevicePath(portIndex, path, sizeof path)) return ERROR_FILENAME_EXCED_RANGE;
    return OpenComDeviceAt(path, portIndex, openFlags, openMode, handle, action);
}

APIRET OpenComDeviceAt(const char* path, int portIndex, ULONG /*openFlags*/, ULONG openMode,
                       HFILE* handle, ULONG* action) {
    ComPort port = {};
    port.uart.portIndex = portIndex;
    port.portNumber = portIndex + 1;

    ULONG access = openMode & OPEN_ACCESS_MASK;
    int flags = (access == OPEN_ACCESS_READONLY    ? O_RDONLY
                 : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY
                                                   : O_RDWR) |
                O_NOCTTY | O_NONBLOCK;
    if (openMode & OPEN_FLAGS_NOINHERIT) flags |= O_CLOEXEC;
    port.writable = access != OPEN_ACCESS_READONLY;
    int fd = ::open(path, flags);
    if (fd < 0) return RcFromOpenErrno(errno, path);
    if (APIRET rc = TakePort(fd, openMode, port)) {
        ReleaseFd(fd, port.exclusive);
        return rc;
    }
    *handle = AllocateHandle(&comOps, fd);
    if (*handle == 0) {
        ReleaseFd(fd, port.exclusive);
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    PortOf(*LookUpHandle(*handle)) = port;
    *action = FILE_EXISTED;
    return NO_ERROR;
}
