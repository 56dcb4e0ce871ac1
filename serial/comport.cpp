// Opening COM1..COM8 and programming it for sampling; see comport.h.
//
// The steps run in a fixed order, each only after the one before it
// succeeded: open, query the DCB, refuse a UART without FIFO, set the DCB,
// the line format, the modem lines, the bit rate, then flush what arrived
// meanwhile.  The DCB goes first so that the DTR and RTS control modes are
// both "disabled" before the modem request raises RTS alone: DTR never goes
// up.  The port's former settings are not saved and not restored.
#include "serial/comport.h"

#include <cstdio>

#include "common/messages.h"
#include "common/program.h"

char PortName[PORT_NAME_SIZE] = "COM1";
HFILE ComHandle = 0;
USHORT ComErr = 0;

namespace {

// Exclusive (no other open may read or write), read only, not inherited,
// errors as return codes; an existing device is opened, nothing created.
constexpr ULONG PORT_OPEN_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr ULONG PORT_OPEN_MODE = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT |
                                 OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READONLY;

// Read time-out "wait-for-something" (return once a character is there),
// hardware buffering enabled, receive trigger level 4 characters; bits 0
// and 7 serve only the transmit side and stay as the driver has them.
constexpr BYTE KEPT_TIMEOUT_BITS = MODE_NO_WRITE_TIMEOUT | MODE_TX_LOAD_16;
constexpr BYTE SAMPLING_TIMEOUT_BITS =
    MODE_WAIT_READ_TIMEOUT | MODE_BUFFER_ENABLED | MODE_RX_TRIGGER_4;

// The name DosOpen gets for a device given by its path.
char deviceOpenName[sizeof DEVICE_PATH_PREFIX + PORT_NAME_SIZE];

// One UART character of 6N1 spans 8 bit times; at 38400 bit/s that is one
// 208 µs bit of the track signal per character.
constexpr ULONG SAMPLING_BIT_RATE = 38400;

APIRET Request(ULONG category, ULONG function, void* parm, ULONG parmSize, void* data,
               ULONG dataSize) {
    ULONG parmLen = parmSize;
    ULONG dataLen = dataSize;
    return DosDevIOCtl(ComHandle, category, function, parm, parmSize,
                       parm != nullptr ? &parmLen : nullptr, data, dataSize,
                       data != nullptr ? &dataLen : nullptr);
}

// Prints the step's message, closes the port and gives OpenComPort's
// failure value.
HFILE Fail(const char* step, APIRET rc) {
    PrintRcMessage(PortName, step, rc);
    DosClose(ComHandle);
    return 0;
}

// Opens the device `openName` and programs it; PortName names it.
HFILE OpenAndProgram(const char* openName) {
    ULONG action;
    APIRET rc = DosOpen(openName, &ComHandle, &action, 0, FILE_NORMAL, PORT_OPEN_FLAGS,
                        PORT_OPEN_MODE, nullptr);
    if (rc != NO_ERROR) {
        PrintRcMessage(PortName, "DosOpen", rc);
        return 0;
    }

    DCB dcb;
    rc = Request(IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb);
    if (rc != NO_ERROR) return Fail("GetDCB", rc);

    // Sampling needs the FIFO: without it the UART interrupts for every
    // character, one each 208 µs.
    if ((dcb.fbTimeout & MODE_BUFFER_MASK) == MODE_BUFFER_NONE) {
        std::fprintf(stderr,
                     "%s requires a buffered COM-port, but %s has no UART with FIFO buffer\n\n",
                     ProgramName, PortName);
        DosClose(ComHandle);
        return 0;
    }

    dcb.usWriteTimeout = 0;
    dcb.usReadTimeout = 0;  // 0.01 s: 48 character times of silence end a packet
    dcb.fbCtlHndShake = 0;
    dcb.fbFlowReplace = 0;
    dcb.fbTimeout = static_cast<BYTE>((dcb.fbTimeout & KEPT_TIMEOUT_BITS) | SAMPLING_TIMEOUT_BITS);
    rc = Request(IOCTL_ASYNC, ASYNC_SETDCBINFO, &dcb, sizeof dcb, nullptr, 0);
    if (rc != NO_ERROR) return Fail("SetDCB", rc);

    LINECONTROL line = {6, 0, 0, 0};  // 6 data bits, no parity, 1 stop bit, no break
    rc = Request(IOCTL_ASYNC, ASYNC_SETLINECTRL, &line, sizeof line, nullptr, 0);
    if (rc != NO_ERROR) return Fail("LineCtrl", rc);

    // RTS on, DTR off.  The error word that comes back is not looked at.
    MODEMSTATUS modem = {RTS_ON, static_cast<BYTE>(~DTR_ON)};
    rc = Request(IOCTL_ASYNC, ASYNC_SETMODEMCTRL, &modem, sizeof modem, &ComErr, sizeof ComErr);
    if (rc != NO_ERROR) return Fail("ModemCtrl", rc);

    EXTBITRATE rate = {SAMPLING_BIT_RATE, 0};
    rc = Request(IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, &rate, sizeof rate, nullptr, 0);
    if (rc != NO_ERROR) return Fail("COMx speed could not be set", rc);

    // Whatever arrived while the port was being programmed was sampled with
    // other settings.  A flush that fails costs nothing worse than that.
    Request(IOCTL_GENERAL, DEV_FLUSHINPUT, nullptr, 0, nullptr, 0);
    return ComHandle;
}

}  // namespace

HFILE OpenComPort(BYTE portIndex) {
    PortName[3] = static_cast<char>(PortName[3] + portIndex);
    return OpenAndProgram(PortName);
}

HFILE OpenPortDevice(const char* path) {
    // The device's own path opens through the platform's device name form,
    // \DEV\ and the path; the messages show the path as the user gave it.
    int length = std::snprintf(PortName, sizeof PortName, "%s", path);
    if (length < 0 || static_cast<ULONG>(length) >= sizeof PortName) {
        PrintRcMessage(path, "DosOpen", ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::snprintf(deviceOpenName, sizeof deviceOpenName, "%s%s", DEVICE_PATH_PREFIX, path);
    return OpenAndProgram(deviceOpenName);
}
