// Telling a Raspberry Pi's two UARTs apart: the decision over the kernel's
// UART type and driver name, the refusal of 6 data bits on the mini UART,
// and the driver's name read from sysfs trees laid out as the kernel lays
// them (before and after the serial core's port devices of Linux 6.8, and
// for a USB adapter), built in a temporary folder.  Last, OpenComPort on a
// pseudo-terminal that such a tree presents as a PL011 or a mini UART.
#include "platform/linux/uart_kind.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "serial/comport.h"
#include "tests/support/temp_dir.h"

namespace {

// TIOCGSERIAL's types (linux/serial.h, linux/serial_core.h).
constexpr int PORT_UNKNOWN_TYPE = 0;
constexpr int PORT_16550_TYPE = 3;
constexpr int PORT_16550A_TYPE = 4;
constexpr int PORT_AMBA_TYPE = 32;

UartIdentity Uart(UartKind kind, int portIndex, const char* tty) {
    UartIdentity uart = {kind, portIndex, ""};
    std::strcpy(uart.tty, tty);
    return uart;
}

TEST(UartKindTest, TheDriverDecidesAndTheFifoTestFollows) {
    struct Case {
        bool reported;
        int type, fifo;
        const char* driver;
        UartKind kind;
        BYTE buffering;
        bool takesSixBits;
    };
    const Case cases[] = {
        // The mini UART reports a 16550 with its 8-character FIFO.
        {true, PORT_16550_TYPE, 8, "bcm2835-aux-uart", UART_MINI, MODE_BUFFER_ENABLED, false},
        {false, 0, 0, "bcm2835-aux-uart", UART_MINI, MODE_BUFFER_ENABLED, false},
        // PL011s: 16 characters (rev. 1 and 2) or 32 (rev. 3).
        {true, PORT_AMBA_TYPE, 16, "uart-pl011", UART_PL011, MODE_BUFFER_ENABLED, true},
        {true, PORT_AMBA_TYPE, 32, "uart-pl011", UART_PL011, MODE_BUFFER_ENABLED, true},
        {true, PORT_AMBA_TYPE, 16, "", UART_PL011, MODE_BUFFER_ENABLED, true},  // no sysfs
        // Without the driver's name a 16550 stays the one with the broken
        // FIFO: refused by the FIFO test, never recorded from.
        {true, PORT_16550_TYPE, 8, "", UART_GENERIC, MODE_BUFFER_NONE, true},
        {true, PORT_16550_TYPE, 1, "serial", UART_GENERIC, MODE_BUFFER_NONE, true},
        {true, PORT_16550A_TYPE, 16, "serial8250", UART_GENERIC, MODE_BUFFER_ENABLED, true},
        {true, PORT_UNKNOWN_TYPE, 0, "ftdi_sio", UART_GENERIC, MODE_BUFFER_ENABLED, true},
        {false, 0, 0, "", UART_GENERIC, MODE_BUFFER_ENABLED, true},  // pseudo-terminal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("driver '") + c.driver + "' type " + std::to_string(c.type));
        UartKind kind = UartKindOf(c.reported, c.type, c.driver);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(UartBuffering(kind, c.reported, c.type, c.fifo), c.buffering);
        testing::internal::CaptureStderr();
        APIRET rc = CheckUartDataBits(Uart(kind, 0, "ttyS0"), 6);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.takesSixBits ? NO_ERROR : ERROR_INVALID_PARAMETER);
        EXPECT_EQ(said.empty(), c.takesSixBits) << said;
    }
}

TEST(UartKindTest, TheMiniUartRefusalNamesThePortAndTheOneToUse) {
    // COM2 mapped to /dev/serial0, which the kernel knows as ttyS0.
    const UartIdentity mini = Uart(UART_MINI, 1, "ttyS0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckUartDataBits(mini, 6), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "COM2 is /dev/ttyS0, the Raspberry Pi's mini UART, which cannot receive 6 data "
              "bits: connect the signal to the PL011 UART, /dev/ttyAMA0 (dtoverlay=disable-bt in "
              "config.txt gives it GPIO 14 and 15), and start with PELITRAX_COM2=/dev/ttyAMA0\n");

    struct Case {
        int dataBits;
        APIRET rc;
    };
    const Case cases[] = {
        {5, ERROR_INVALID_PARAMETER}, {6, ERROR_INVALID_PARAMETER}, {7, NO_ERROR}, {8, NO_ERROR}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(CheckUartDataBits(mini, c.dataBits), c.rc) << c.dataBits << " data bits";
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find(std::to_string(c.dataBits) + " data bits") != std::string::npos,
                  c.rc != NO_ERROR)
            << said;
    }

    // A mini UART opened by its path is named by the kernel's name.
    UartIdentity byPath = mini;
    byPath.portIndex = -1;
    char text[512];
    FormatMiniUartRefusal(text, sizeof text, byPath, 6);
    EXPECT_STREQ(text,
                 "/dev/ttyS0 is the Raspberry Pi's mini UART, which cannot receive 6 data bits: "
                 "connect the signal to the PL011 UART, /dev/ttyAMA0 (dtoverlay=disable-bt in "
                 "config.txt gives it GPIO 14 and 15), and start with pelitrax /dev/ttyAMA0\n");

    // The text fits any size it is given, and says how long it would be.
    char small[20];
    int length = FormatMiniUartRefusal(small, sizeof small, mini, 6);
    EXPECT_GT(length, static_cast<int>(sizeof small));
    EXPECT_STREQ(small, "COM2 is /dev/ttyS0,");
}

class SysfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        root = temp.path;
    }

    void Dir(const std::string& path) {
        std::error_code error;
        std::filesystem::create_directories(root + "/" + path, error);
        ASSERT_FALSE(error) << path << ": " << error.message();
    }
    // A relative link at `path` to `target`, both under the root.
    void Link(const std::string& path, const std::string& target) {
        std::string parent = path.substr(0, path.rfind('/'));
        Dir(parent);
        std::string up = "../";
        for (char c : parent)
            if (c == '/') up += "../";
        std::string from = root + "/" + path;
        ASSERT_EQ(::symlink((up + target).c_str(), from.c_str()), 0) << path;
    }
    // A device on `bus`, bound to `driver` (none when empty).
    void Device(const std::string& path, const std::string& bus, const std::string& driver) {
        Dir(path);
        Dir("bus/" + bus + "/drivers");
        Link(path + "/subsystem", "bus/" + bus);
        if (!driver.empty()) {
            Dir("bus/" + bus + "/drivers/" + driver);
            Link(path + "/driver", "bus/" + bus + "/drivers/" + driver);
        }
    }
    // The tty `name` (major:minor) under `parent`, as the tty layer adds it.
    void Tty(const std::string& parent, const std::string& name, const std::string& number) {
        std::string tty = parent + "/tty/" + name;
        Dir(tty);
        Link(tty + "/device", parent);
        // A pty's number comes again once it is closed: the newest tty has it.
        ::unlink((root + "/dev/char/" + number).c_str());
        Link("dev/char/" + number, tty);
    }

    support::TempDir temp{"pelitrax-sysfs"};
    std::string root;
};

TEST_F(SysfsTest, TheDriverIsTheUartsPastTheSerialCoresOwnDevices) {
    const std::string soc = "devices/platform/soc/";
    // Before Linux 6.8 the tty hangs from the UART's own device.
    Device(soc + "20215040.serial", "platform", "bcm2835-aux-uart");
    Tty(soc + "20215040.serial", "ttyS0", "4:64");
    // From 6.8 on it hangs from the serial core's port device, below its
    // controller device, both bound to the serial core's own drivers.
    const std::string aux = soc + "fe215040.serial";
    Device(aux, "platform", "bcm2835-aux-uart");
    Device(aux + "/fe215040.serial:0", "serial-base", "ctrl");
    Device(aux + "/fe215040.serial:0/fe215040.serial:0.0", "serial-base", "port");
    Tty(aux + "/fe215040.serial:0/fe215040.serial:0.0", "ttyS1", "4:65");
    const std::string pl011 = soc + "fe201000.serial";
    Device(pl011, "amba", "uart-pl011");
    Device(pl011 + "/fe201000.serial:0", "serial-base", "ctrl");
    Device(pl011 + "/fe201000.serial:0/fe201000.serial:0.0", "serial-base", "port");
    Tty(pl011 + "/fe201000.serial:0/fe201000.serial:0.0", "ttyAMA0", "204:64");
    // A USB adapter's tty hangs from its usb-serial port.
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
    Device(usb, "usb", "ftdi_sio");
    Device(usb + "/ttyUSB0", "usb-serial", "ftdi_sio");
    Tty(usb + "/ttyUSB0", "ttyUSB0", "188:0");
    // A port device that lost its UART: nothing bound above it.
    const std::string orphan = "devices/platform/serial8250";
    Device(orphan, "platform", "");
    Device(orphan + "/serial8250:0", "serial-base", "ctrl");
    Device(orphan + "/serial8250:0/serial8250:0.3", "serial-base", "port");
    Tty(orphan + "/serial8250:0/serial8250:0.3", "ttyS3", "4:67");

    struct Case {
        unsigned major, minor;
        const char* driver;  // null: none found
        const char* tty;
    };
    const Case cases[] = {
        {4, 64, "bcm2835-aux-uart", "ttyS0"},
        {4, 65, "bcm2835-aux-uart", "ttyS1"},
        {204, 64, "uart-pl011", "ttyAMA0"},
        {188, 0, "ftdi_sio", "ttyUSB0"},
        {4, 67, nullptr, "ttyS3"},
        {136, 3, nullptr, nullptr},  // a pty: not in sysfs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        char driver[64] = "unchanged";
        EXPECT_EQ(SysfsUartDriver(root.c_str(), c.major, c.minor, driver, sizeof driver),
                  c.driver != nullptr);
        if (c.driver != nullptr) {
            EXPECT_STREQ(driver, c.driver);
        }
        char tty[32];
        EXPECT_EQ(SysfsTtyName(root.c_str(), c.major, c.minor, tty, sizeof tty), c.tty != nullptr);
        if (c.tty != nullptr) {
            EXPECT_STREQ(tty, c.tty);
        }
    }
    // A name that does not fit is no name.
    char tiny[4];
    EXPECT_FALSE(SysfsUartDriver(root.c_str(), 204, 64, tiny, sizeof tiny));
    EXPECT_FALSE(SysfsTtyName(root.c_str(), 204, 64, tiny, sizeof tiny));
}

// The recorder's own set-up on a pty whose device number the tree gives
// to a UART under the serial core (Linux 6.8 and later).  A pty takes any
// format, so only the refusal can stop the mini UART.
TEST_F(SysfsTest, OpenComPortRecordsFromAPl011AndRefusesTheMiniUart) {
    struct Case {
        const char* driver;
        const char* bus;
        const char* tty;
        bool opened;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"uart-pl011", "amba", "ttyAMA0", true, "", ""},
        {"bcm2835-aux-uart", "platform", "ttyS0", false, "COM3: LineCtrl: rc=87\n",
         "COM3 is /dev/ttyS0, the Raspberry Pi's mini UART, which cannot receive 6 data bits: "
         "connect the signal to the PL011 UART, /dev/ttyAMA0 (dtoverlay=disable-bt in config.txt "
         "gives it GPIO 14 and 15), and start with PELITRAX_COM3=/dev/ttyAMA0\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct stat info;
        ASSERT_EQ(fstat(slave, &info), 0);
        const std::string uart = "devices/platform/soc/uart" + std::to_string(n++);
        Device(uart, c.bus, c.driver);
        Device(uart + "/port:0", "serial-base", "ctrl");
        Device(uart + "/port:0/port:0.0", "serial-base", "port");
        Tty(uart + "/port:0/port:0.0", c.tty,
            std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));

        setenv("PELITRAX_COM3", ttyname(slave), 1);
        std::strcpy(PortName, "COM1");
        UartSysfsRoot = root.c_str();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        HFILE handle = OpenComPort(2);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        UartSysfsRoot = "/sys";
        unsetenv("PELITRAX_COM3");

        EXPECT_EQ(handle != 0, c.opened);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        if (handle != 0) {
            // The FIFO is reported as in use, as the recorder asked.
            DCB dcb;
            ULONG length = sizeof dcb;
            ASSERT_EQ(DosDevIOCtl(handle, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, nullptr, &dcb,
                                  sizeof dcb, &length),
                      NO_ERROR);
            EXPECT_EQ(dcb.fbTimeout & MODE_BUFFER_MASK, MODE_BUFFER_ENABLED);
            DosClose(handle);
        }
        close(slave);
        close(master);
    }
}

}  // namespace
