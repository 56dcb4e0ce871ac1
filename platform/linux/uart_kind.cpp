// Which UART sits behind a COM device; see uart_kind.h.
#include "platform/linux/uart_kind.h"

#include <linux/serial_core.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/com_device.h"

namespace {

// The drivers as the kernel names them (the `name` of their driver
// structures), which is what sysfs shows.
constexpr const char PL011_DRIVER[] = "uart-pl011";
constexpr const char MINI_UART_DRIVER[] = "bcm2835-aux-uart";
// The serial core's own bus: its port and controller devices sit between
// a UART's device and its ttys from Linux 6.8 on.
constexpr const char SERIAL_CORE_BUS[] = "serial-base";
// The mini UART's word length is 7 or 8 bits (its line control register
// has the one bit for it).
constexpr int MINI_UART_FEWEST_DATA_BITS = 7;
// From the tty's device up to the UART's: the serial core adds two levels.
constexpr int DEVICE_LEVELS = 4;

// The last path component of the link `directory`/`entry` points to.
bool LinkName(const char* directory, const char* entry, char* name, std::size_t size) {
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s/%s", directory, entry);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    char target[PATH_MAX];
    ssize_t got = ::readlink(path, target, sizeof target - 1);
    if (got <= 0) return false;
    target[got] = 0;
    const char* slash = std::strrchr(target, '/');
    const char* last = slash != nullptr ? slash + 1 : target;
    length = std::snprintf(name, size, "%s", last);
    return last[0] != 0 && length >= 0 && static_cast<std::size_t>(length) < size;
}

// The real path of /sys/dev/char/major:minor, followed by `tail`.
bool CharDevicePath(const char* sysfs, unsigned major, unsigned minor, const char* tail,
                    char* resolved) {
    char path[PATH_MAX];
    int length = std::snprintf(path, sizeof path, "%s/dev/char/%u:%u%s", sysfs, major, minor, tail);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    return ::realpath(path, resolved) != nullptr;
}

}  // namespace

const char* UartSysfsRoot = "/sys";

UartKind UartKindOf(bool reported, int type, const char* driver) {
    if (std::strcmp(driver, MINI_UART_DRIVER) == 0) return UART_MINI;
    if (std::strcmp(driver, PL011_DRIVER) == 0) return UART_PL011;
    // Without sysfs only the type is left: PORT_AMBA is a PL010 or PL011,
    // and a mini UART cannot be told from a real 16550 (both PORT_16550).
    if (driver[0] == 0 && reported && type == PORT_AMBA) return UART_PL011;
    return UART_GENERIC;
}

bool SysfsUartDriver(const char* sysfs, unsigned major, unsigned minor, char* name,
                     std::size_t size) {
    char device[PATH_MAX];
    if (!CharDevicePath(sysfs, major, minor, "/device", device)) return false;
    for (int level = 0; level < DEVICE_LEVELS; ++level) {
        // Only the serial core's devices are passed over: above any other
        // device sit buses and bridges, whose drivers say nothing of a UART.
        char bus[64];
        bool serialCore = LinkName(device, "subsystem", bus, sizeof bus) &&
                          std::strcmp(bus, SERIAL_CORE_BUS) == 0;
        if (!serialCore) return LinkName(device, "driver", name, size);
        char* slash = std::strrchr(device, '/');
        if (slash == nullptr || slash == device) return false;
        *slash = 0;
    }
    return false;
}

bool SysfsTtyName(const char* sysfs, unsigned major, unsigned minor, char* name, std::size_t size) {
    char tty[PATH_MAX];
    if (!CharDevicePath(sysfs, major, minor, "", tty)) return false;
    const char* last = std::strrchr(tty, '/');
    if (last == nullptr || last[1] == 0) return false;
    int length = std::snprintf(name, size, "%s", last + 1);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

void ProbeUart(unsigned major, unsigned minor, bool reported, int type, UartIdentity* uart) {
    char driver[64] = "";
    if (!SysfsUartDriver(UartSysfsRoot, major, minor, driver, sizeof driver)) driver[0] = 0;
    uart->kind = UartKindOf(reported, type, driver);
    if (!SysfsTtyName(UartSysfsRoot, major, minor, uart->tty, sizeof uart->tty)) uart->tty[0] = 0;
}

BYTE UartBuffering(UartKind kind, bool reported, int type, int xmitFifoSize) {
    if (kind == UART_MINI) return MODE_BUFFER_ENABLED;
    return ComBuffering(reported, type, xmitFifoSize);
}

int FormatMiniUartRefusal(char* text, std::size_t size, const UartIdentity& uart, int dataBits) {
    int com = uart.portIndex + 1;
    const char* tty = uart.tty[0] != 0 ? uart.tty : "ttyS0";
    if (uart.portIndex < 0) {
        // Opened by its path: the kernel's name stands for it, and the PL011
        // is named by its path too.
        return std::snprintf(text, size,
                             "/dev/%s is the Raspberry Pi's mini UART, which cannot receive %d "
                             "data bits: connect the signal to the PL011 UART, /dev/ttyAMA0 "
                             "(dtoverlay=disable-bt in config.txt gives it GPIO 14 and 15), "
                             "and start with pelitrax /dev/ttyAMA0\n",
                             tty, dataBits);
    }
    return std::snprintf(text, size,
                         "COM%d is /dev/%s, the Raspberry Pi's mini UART, which cannot receive %d "
                         "data bits: connect the signal to the PL011 UART, /dev/ttyAMA0 "
                         "(dtoverlay=disable-bt in config.txt gives it GPIO 14 and 15), "
                         "and start with PELITRAX_COM%d=/dev/ttyAMA0\n",
                         com, tty, dataBits, com);
}

APIRET CheckUartDataBits(const UartIdentity& uart, int dataBits) {
    if (uart.kind != UART_MINI || dataBits >= MINI_UART_FEWEST_DATA_BITS) return NO_ERROR;
    char text[512];
    FormatMiniUartRefusal(text, sizeof text, uart, dataBits);
    std::fputs(text, stderr);
    return ERROR_INVALID_PARAMETER;
}
