// Which UART sits behind a COM device, told from what the kernel reports,
// for the UARTs whose limits the generic rules of com_device.cpp miss.
//
// A Raspberry Pi has two kinds.  Its PL011s (driver "uart-pl011",
// /dev/ttyAMA*) take 5 to 8 data bits and have a FIFO of 16 or 32
// characters; they need nothing special.  Its mini UART (driver
// "bcm2835-aux-uart", /dev/ttyS0) receives only 7 or 8 data bits, so it
// cannot sample the track signal at all.  It reports itself as a 16550
// with 8 characters of FIFO, which the generic rule would take for the
// 16550 whose FIFO is broken; and the kernel's answer to a request for 6
// data bits depends on its version (older kernels read cs6 back while the
// UART receives 7 or 8, newer ones read back cs7).  So the mini UART is
// recognised by its driver, passes the FIFO test with the FIFO it has,
// and any request for fewer than 7 data bits is refused before it reaches
// the driver, with a message that names the port and the one to use.
//
// The driver's name comes from sysfs: /sys/dev/char/MAJOR:MINOR/device is
// the tty's device; since Linux 6.8 that is the serial core's port device
// (bus "serial-base", driver "port"), two levels below the UART's own, so
// the walk goes up past the serial core's devices.  A device whose driver
// cannot be read (no sysfs, a pseudo-terminal) is UART_GENERIC.
#pragma once

#include <cstddef>

#include "platform/osservices.h"

enum UartKind {
    UART_GENERIC,  // the generic rules hold
    UART_PL011,    // ARM PL011 (a Raspberry Pi's /dev/ttyAMA*)
    UART_MINI,     // the Raspberry Pi's mini UART: 7 or 8 data bits only
};

// What a COM device knows of its UART for the decisions below.
struct UartIdentity {
    UartKind kind;
    int portIndex;  // 0 for COM1; -1 for a device opened by its path
    char tty[32];   // the kernel's name of the device ("ttyS0"), or empty
};

// The kind for TIOCGSERIAL's answer (`reported` false when there was none,
// `type` PORT_*) and the name of the UART's driver ("" when unknown).
UartKind UartKindOf(bool reported, int type, const char* driver);

// The name of the driver behind character device major:minor under the
// sysfs tree `sysfs` ("/sys"), past the serial core's own devices; false
// when there is none to be read.
bool SysfsUartDriver(const char* sysfs, unsigned major, unsigned minor, char* name,
                     std::size_t size);
// The kernel's name of character device major:minor ("ttyS0"); false when
// sysfs does not know it.
bool SysfsTtyName(const char* sysfs, unsigned major, unsigned minor, char* name, std::size_t size);

// The sysfs tree that ProbeUart reads: "/sys"; a test points it at one of
// its own.
extern const char* UartSysfsRoot;

// Sets the kind and the tty name of `uart` for the device major:minor from
// sysfs and the TIOCGSERIAL answer; the port index is the opener's to set.
void ProbeUart(unsigned major, unsigned minor, bool reported, int type, UartIdentity* uart);

// The extended-buffering bits of the DCB: the mini UART has its FIFO of 8;
// every other kind as ComBuffering (com_device.h) decides.
BYTE UartBuffering(UartKind kind, bool reported, int type, int xmitFifoSize);

// NO_ERROR when the UART can receive `dataBits`; otherwise prints why, and
// which port to use instead, on standard error and returns
// ERROR_INVALID_PARAMETER, whatever the driver would have read back.
APIRET CheckUartDataBits(const UartIdentity& uart, int dataBits);
// The text that CheckUartDataBits prints for the mini UART; its length, as
// snprintf counts it.
int FormatMiniUartRefusal(char* text, std::size_t size, const UartIdentity& uart, int dataBits);
