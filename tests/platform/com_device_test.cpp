// The Linux COM device on pseudo-terminals: what DosOpen takes and refuses,
// the settings a pty can hold, reads that return early or after the read
// time-out, the flush, the hang-up, and the requests it refuses; plus the
// decisions that need no port (device path, FIFO report, error word).
//
// Every COM name is mapped to the slave of a pty that the fixture opens:
// the machine's own /dev/ttyS* is never touched.
#include "platform/linux/com_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/linux/com_termios.h"
#include "platform/osservices.h"
#include "serial/comport.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG PORT_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr ULONG PORT_MODE = 0x2090;  // fail on error, no inherit, deny read/write, read only

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

APIRET Ioctl(HFILE h, ULONG category, ULONG function, void* parm, ULONG parmSize, void* data,
             ULONG dataSize) {
    ULONG parmLen = parmSize, dataLen = dataSize;
    return DosDevIOCtl(h, category, function, parm, parmSize, parm ? &parmLen : nullptr, data,
                       dataSize, data ? &dataLen : nullptr);
}

class ComDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        char name[64];
        ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
        slave = name;
        // The test's own view of the slave, taken before the port is held
        // exclusively: it shows the termios settings the device made.
        observer = ::open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(observer, 0);
        setenv("PELITRAX_COM1", name, 1);
        std::strcpy(PortName, "COM1");
        ComHandle = 0;
    }
    void TearDown() override {
        for (HFILE h : opened) DosClose(h);
        for (int i = 1; i <= 8; ++i) unsetenv(("PELITRAX_COM" + std::to_string(i)).c_str());
        if (observer >= 0) ::close(observer);
        if (master >= 0) ::close(master);
    }

    HFILE OpenPort(const char* name = "COM1") {
        HFILE h = 0;
        ULONG action = 0;
        EXPECT_EQ(DosOpen(name, &h, &action, 0, FILE_NORMAL, PORT_FLAGS, PORT_MODE, nullptr), 0u);
        EXPECT_EQ(action, FILE_EXISTED);
        if (h != 0) opened.push_back(h);
        return h;
    }

    void Send(const std::string& chars) {
        ASSERT_EQ(::write(master, chars.data(), chars.size()), static_cast<ssize_t>(chars.size()));
    }

    // Reads until a read times out empty (or fails); what came in.
    static std::string ReadUntilSilence(HFILE h) {
        std::string got;
        for (int i = 0; i < 100; ++i) {
            char buffer[64];
            ULONG n = 0;
            APIRET rc = DosRead(h, buffer, sizeof buffer, &n);
            if (rc != NO_ERROR || n == 0) break;
            got.append(buffer, n);
        }
        return got;
    }

    static void SetReadTimeout(HFILE h, USHORT units) {
        DCB dcb;
        ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb), 0u);
        dcb.usReadTimeout = units;
        ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_SETDCBINFO, &dcb, sizeof dcb, nullptr, 0), 0u);
    }

    termios Observed() const {
        termios t;
        EXPECT_EQ(tcgetattr(observer, &t), 0);
        return t;
    }

    int master = -1;
    int observer = -1;
    std::string slave;
    std::vector<HFILE> opened;
};

TEST_F(ComDeviceTest, OpenComPortLeavesTheSettingsAPtyCanHold) {
    testing::internal::CaptureStdout();
    HFILE h = OpenComPort(0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(h, 0u);
    opened.push_back(h);

    termios t = Observed();
    // Every character delivered as it came: no line editing, echo, signals,
    // flow control, parity checking, marking, stripping or translation.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP | BRKINT |
                           IGNBRK | ICRNL | INLCR | IGNCR),
              0u);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    // A pty has no line: it keeps 8 data bits whatever is asked.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    DCB dcb;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb), 0u);
    EXPECT_EQ(dcb.usReadTimeout, 0);
    EXPECT_EQ(dcb.fbCtlHndShake, 0);
    EXPECT_EQ(dcb.fbFlowReplace, 0);
    EXPECT_EQ(dcb.fbTimeout, 0x34);  // wait-for-something, buffering enabled, trigger 4

    // No error counters on a pty: the word is 0 and the query succeeds.
    USHORT word = 0xFFFF;
    EXPECT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETCOMMERROR, nullptr, 0, &word, sizeof word), 0u);
    EXPECT_EQ(word, 0);
}

// A device named by its path: opened and programmed as a COM port is, and
// named by that path in the messages.  COM1 is left unmapped, so a path
// that leaked into a COM name would reach no pty.
TEST_F(ComDeviceTest, OpenPortDeviceTakesTheDeviceByItsPath) {
    unsetenv("PELITRAX_COM1");
    testing::internal::CaptureStdout();
    HFILE h = OpenPortDevice(slave.c_str());
    HFILE second = OpenPortDevice(slave.c_str());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), slave + ": DosOpen: rc=32\n");
    EXPECT_EQ(second, 0u);
    ASSERT_NE(h, 0u);
    opened.push_back(h);
    EXPECT_EQ(PortName, slave);
    termios t = Observed();
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    Send("abc");
    EXPECT_EQ(ReadUntilSilence(h), "abc");
}

// The recorder looks at a port before it decides to program it (a UART
// without FIFO is refused then): opening, querying and closing change no
// setting, and the DCB tells the flow control the terminal really has.
TEST_F(ComDeviceTest, OpenQueryAndCloseLeaveEverySettingAsItWas) {
    // A terminal as a login shell leaves it: line editing, echo, XON/XOFF.
    termios before = Observed();
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= IXON | ICRNL;
    before.c_iflag &= ~IXOFF;
    before.c_cc[VMIN] = 3;
    before.c_cc[VTIME] = 7;
    ASSERT_EQ(tcsetattr(observer, TCSANOW, &before), 0);
    before = Observed();

    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    DCB dcb;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb), 0u);
    EXPECT_EQ(dcb.fbFlowReplace & 0x03, 0x01);  // XON/XOFF on output only, as set above
    termios held = Observed();
    DosClose(h);
    opened.clear();
    termios after = Observed();

    for (const termios* t : {&held, &after}) {
        EXPECT_EQ(t->c_iflag, before.c_iflag);
        EXPECT_EQ(t->c_oflag, before.c_oflag);
        EXPECT_EQ(t->c_cflag, before.c_cflag);
        EXPECT_EQ(t->c_lflag, before.c_lflag);
        EXPECT_EQ(std::memcmp(t->c_cc, before.c_cc, sizeof before.c_cc), 0);
    }
}

TEST_F(ComDeviceTest, DcbFlowControlBitsReachTheTerminal) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    DCB dcb;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb), 0u);
    dcb.fbFlowReplace = 0x03 | 0x80;  // XON/XOFF both ways, RTS input handshaking
    dcb.fbCtlHndShake = 0x08;         // CTS output handshaking
    dcb.bXONChar = 0x05;
    dcb.bXOFFChar = 0x06;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_SETDCBINFO, &dcb, sizeof dcb, nullptr, 0), 0u);
    termios t = Observed();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
    EXPECT_EQ(t.c_cc[VSTART], 0x05);
    EXPECT_EQ(t.c_cc[VSTOP], 0x06);

    dcb.fbFlowReplace = 0;
    dcb.fbCtlHndShake = 0;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_SETDCBINFO, &dcb, sizeof dcb, nullptr, 0), 0u);
    t = Observed();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);

    // The bit rate is read back by the device and visible here.
    EXTBITRATE rate = {9600, 0};
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, &rate, sizeof rate, nullptr, 0), 0u);
    t = Observed();
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

TEST_F(ComDeviceTest, HeldPortRefusesASecondOpenAndKeepsReading) {
    HFILE first = OpenPort();
    ASSERT_NE(first, 0u);
    SetReadTimeout(first, 0);  // the first DCB makes the terminal raw
    // The same device under another COM name is the same port.
    setenv("PELITRAX_COM2", slave.c_str(), 1);
    for (const char* name : {"COM1", "COM2"}) {
        SCOPED_TRACE(name);
        HFILE second = 99;
        ULONG action;
        EXPECT_EQ(DosOpen(name, &second, &action, 0, 0, PORT_FLAGS, PORT_MODE, nullptr),
                  ERROR_SHARING_VIOLATION);
        EXPECT_EQ(second, 0u);
    }
    Send("xy");
    EXPECT_EQ(ReadUntilSilence(first), "xy");

    // Once closed, the port can be opened again.
    DosClose(first);
    opened.clear();
    EXPECT_NE(OpenPort(), 0u);
}

TEST_F(ComDeviceTest, ReadReturnsAtOnceWithWhatIsThere) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    SetReadTimeout(h, 199);  // 2 s: an early return is not the time-out
    Send("abcdefghij");
    Clock::time_point start = Clock::now();
    std::string got;
    char buffer[4];
    for (int i = 0; i < 10 && got.size() < 10; ++i) {
        ULONG n = 0;
        ASSERT_EQ(DosRead(h, buffer, sizeof buffer, &n), 0u);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, sizeof buffer);  // never more than asked
        got.append(buffer, n);
    }
    EXPECT_EQ(got, "abcdefghij");
    // Far below the 2 s time-out, even on a loaded machine.
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(ComDeviceTest, SilentReadReturnsEmptyAfterTheReadTimeout) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    struct Case {
        USHORT units;
        long ms;  // 10 ms for each unit, counted from 0
    };
    for (Case c : {Case{0, 10}, Case{4, 50}}) {
        SCOPED_TRACE(c.units);
        SetReadTimeout(h, c.units);
        char buffer[16];
        ULONG n = 99;
        Clock::time_point start = Clock::now();
        EXPECT_EQ(DosRead(h, buffer, sizeof buffer, &n), 0u);
        long elapsed = MsSince(start);
        EXPECT_EQ(n, 0u);
        // poll() never ends early; 1 ms for the clock's rounding, and a wide
        // upper bound for a machine under load.
        EXPECT_GE(elapsed, c.ms - 1);
        EXPECT_LT(elapsed, c.ms + 1000);
    }
}

TEST_F(ComDeviceTest, FlushDiscardsWhatArrivedBefore) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    SetReadTimeout(h, 0);
    // A pty master's write lands in the slave's buffer before it returns.
    Send("stale");
    EXPECT_EQ(Ioctl(h, IOCTL_GENERAL, DEV_FLUSHINPUT, nullptr, 0, nullptr, 0), 0u);
    Send("new");
    EXPECT_EQ(ReadUntilSilence(h), "new");
}

TEST_F(ComDeviceTest, ClosedMasterIsAHangUpAtOnce) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    SetReadTimeout(h, 199);
    ::close(master);
    master = -1;
    for (int i = 0; i < 2; ++i) {
        char buffer[16];
        ULONG n = 99;
        Clock::time_point start = Clock::now();
        EXPECT_EQ(DosRead(h, buffer, sizeof buffer, &n), ERROR_NOT_READY);
        EXPECT_EQ(n, 0u);
        EXPECT_LT(MsSince(start), 1000);  // not the 2 s time-out
    }
}

// A pty keeps CS8 whatever it is asked, as ftdi_sio and xr_serial adapters
// keep it when asked for 6 data bits: the read-back is what catches them.
TEST_F(ComDeviceTest, FormatReadBackCatchesADriverThatKeepsEightBits) {
    EXPECT_EQ(ComSetFormat(observer, 6, 0, false, true), LINE_NOT_TAKEN);
    EXPECT_EQ(ComSetFormat(observer, 8, 0, false, true), 0);
    EXPECT_EQ(ComSetFormat(observer, 8, 2, false, true), LINE_NOT_TAKEN);  // no parity either
    // Through the device a pty is accepted as it is.
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    LINECONTROL sixN1 = {6, 0, 0, 0};
    EXPECT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_SETLINECTRL, &sixN1, sizeof sixN1, nullptr, 0), 0u);
    EXPECT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_SETLINECTRL, &sixN1, sizeof sixN1, nullptr, 0), 0u);
    // A rate without a Bnnn code goes through as a number and reads back.
    EXTBITRATE odd = {31250, 0};
    EXPECT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, &odd, sizeof odd, nullptr, 0), 0u);
}

void IgnoreAlarm(int) {}

TEST_F(ComDeviceTest, SignalDuringTheWaitIsInterrupt) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    SetReadTimeout(h, 199);
    struct sigaction action = {}, previous = {};
    action.sa_handler = IgnoreAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer = {};
    timer.it_value.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    char buffer[16];
    ULONG n = 99;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(DosRead(h, buffer, sizeof buffer, &n), ERROR_INTERRUPT);
    EXPECT_EQ(n, 0u);
    EXPECT_LT(MsSince(start), 1500);
    sigaction(SIGALRM, &previous, nullptr);
}

// DosReadTimed waits as long as it is told, INDEFINITE_WAIT until a
// character comes, and the stop event ends any wait.  The event stays set
// for the rest of the process, so that part runs in a child of its own.
TEST_F(ComDeviceTest, ATimedReadWaitsForACharacterOrTheStopEvent) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    SetReadTimeout(h, 0);  // the first DCB makes the terminal raw
    char buffer[16];
    ULONG n = 99;
    EXPECT_EQ(DosReadTimed(h, buffer, sizeof buffer, &n, 30), 0u);
    EXPECT_EQ(n, 0u);
    Send("xy");
    ASSERT_EQ(DosReadTimed(h, buffer, sizeof buffer, &n, INDEFINITE_WAIT), 0u);
    EXPECT_EQ(std::string(buffer, n), "xy");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 all as expected, 1 the woken wait, 2 the read after.
        std::thread poster([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PostStopEvent();
        });
        ULONG got = 99;
        APIRET rc = DosReadTimed(h, buffer, sizeof buffer, &got, INDEFINITE_WAIT);
        poster.join();
        if (rc != ERROR_INTERRUPT || got != 0) _exit(1);
        // What the port holds still comes first.
        if (::write(master, "z", 1) != 1) _exit(3);
        rc = DosReadTimed(h, buffer, sizeof buffer, &got, INDEFINITE_WAIT);
        _exit(rc == NO_ERROR && got == 1 && buffer[0] == 'z' ? 0 : 2);
    }
    // A wait the event does not end would hang the child: it is killed then.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the stop event did not end the wait";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ComDeviceTest, RefusesRequestsItCannotCarryOut) {
    HFILE h = OpenPort();
    ASSERT_NE(h, 0u);
    DCB dcb;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb), 0u);
    DCB dsrHandshake = dcb, normalRead = dcb, rtsOnly = dcb;
    dsrHandshake.fbCtlHndShake = 0x10;
    normalRead.fbTimeout =
        static_cast<BYTE>((dcb.fbTimeout & ~MODE_READ_TIMEOUT_MASK) | MODE_READ_TIMEOUT);
    rtsOnly.fbFlowReplace = 0x80;  // RTS handshaking without CTS: one switch on Linux
    LINECONTROL nineBits = {9, 0, 0, 0}, oneAndHalfWithSix = {6, 0, 1, 0};
    MODEMSTATUS raiseAndDropDtr = {0x01, 0xFE};
    EXTBITRATE fraction = {38400, 1};
    USHORT word;
    struct Case {
        const char* what;
        ULONG category, function;
        void* parm;
        ULONG parmSize;
        void* data;
        ULONG dataSize;
        APIRET rc;
    };
    const Case cases[] = {
        {"unknown category", 5, 1, nullptr, 0, nullptr, 0, ERROR_INVALID_CATEGORY},
        {"timer category", IOCTL_TIMER, 3, nullptr, 0, &word, 2, ERROR_INVALID_CATEGORY},
        {"unknown function", IOCTL_ASYNC, 0x99, nullptr, 0, nullptr, 0, ERROR_INVALID_FUNCTION},
        {"unknown general", IOCTL_GENERAL, 2, nullptr, 0, nullptr, 0, ERROR_INVALID_FUNCTION},
        {"short DCB area", IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &dcb, 10,
         ERROR_INVALID_PARAMETER},
        {"no error word area", IOCTL_ASYNC, ASYNC_GETCOMMERROR, nullptr, 0, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"DSR handshaking", IOCTL_ASYNC, ASYNC_SETDCBINFO, &dsrHandshake, 11, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"normal read mode", IOCTL_ASYNC, ASYNC_SETDCBINFO, &normalRead, 11, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"RTS without CTS", IOCTL_ASYNC, ASYNC_SETDCBINFO, &rtsOnly, 11, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"9 data bits", IOCTL_ASYNC, ASYNC_SETLINECTRL, &nineBits, 4, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"1.5 stop bits", IOCTL_ASYNC, ASYNC_SETLINECTRL, &oneAndHalfWithSix, 4, nullptr, 0,
         ERROR_INVALID_PARAMETER},
        {"DTR up and down", IOCTL_ASYNC, ASYNC_SETMODEMCTRL, &raiseAndDropDtr, 2, &word, 2,
         ERROR_INVALID_PARAMETER},
        {"bit-rate fraction", IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, &fraction, 5, nullptr, 0,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ioctl(h, c.category, c.function, c.parm, c.parmSize, c.data, c.dataSize), c.rc)
            << c.what;
    }
    // A refused DCB changed nothing.
    DCB after;
    ASSERT_EQ(Ioctl(h, IOCTL_ASYNC, ASYNC_GETDCBINFO, nullptr, 0, &after, sizeof after), 0u);
    EXPECT_EQ(std::memcmp(&after, &dcb, sizeof dcb), 0);
    // Opened for reading only.
    ULONG written = 99;
    EXPECT_EQ(DosWrite(h, "x", 1, &written), ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, 0u);
}

TEST_F(ComDeviceTest, NamesThatAreNoTerminalAreRefusedAndNothingIsCreated) {
    support::TempDir temp("pelitrax-com");
    ASSERT_FALSE(temp.path.empty());
    std::string dir = temp.path;
    std::string plain = temp / "plain";
    std::string missing = temp / "ttyMissing";
    std::ofstream(plain) << "not a port";
    struct Case {
        std::string path;
        APIRET rc;
    };
    const Case cases[] = {
        {plain, ERROR_OPEN_FAILED},                       // a regular file
        {dir, ERROR_OPEN_FAILED},                         // a folder
        {"/dev/null", ERROR_OPEN_FAILED},                 // a character device, no terminal
        {missing, ERROR_FILE_NOT_FOUND},                  // nothing of that name
        {dir + "/no/such/folder", ERROR_PATH_NOT_FOUND},  // not even its folder
    };
    // The same through a COM name and through the device path form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("PELITRAX_COM4", c.path.c_str(), 1);
        std::string byPath = DEVICE_PATH_PREFIX + c.path;
        for (const char* name : {"COM4", byPath.c_str()}) {
            HFILE h = 99;
            ULONG action = 99;
            EXPECT_EQ(DosOpen(name, &h, &action, 0, 0, PORT_FLAGS, PORT_MODE, nullptr), c.rc)
                << name;
            EXPECT_EQ(h, 0u);
        }
    }
    // Even an open that asks to create leaves nothing behind.
    setenv("PELITRAX_COM4", missing.c_str(), 1);
    HFILE h = 0;
    ULONG action;
    EXPECT_EQ(DosOpen("COM4", &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW, PORT_MODE, nullptr),
              ERROR_FILE_NOT_FOUND);
    struct stat info;
    EXPECT_NE(::stat(missing.c_str(), &info), 0);
    std::ifstream in(plain);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a port");

    // What a user sees from OpenComPort.
    std::strcpy(PortName, "COM1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenComPort(3), 0u);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "COM4: DosOpen: rc=2\n");
    EXPECT_NE(::stat(missing.c_str(), &info), 0);

    ::unlink(plain.c_str());
    ::rmdir(dir.c_str());
}

// What a bare port argument is looked up with: a character device, also
// through a link (the names under /dev/serial/by-id are links), and
// nothing else.
TEST(IsCharacterDeviceTest, OnlyACharacterDeviceCounts) {
    support::TempDir temp("pelitrax-chr");
    ASSERT_FALSE(temp.path.empty());
    std::ofstream(temp / "file") << "x";
    ASSERT_EQ(::mkdir((temp / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/null", (temp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    char slave[128];
    ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);
    struct Case {
        std::string path;
        bool device;
    } cases[] = {
        {"/dev/null", true},      {slave, true},
        {temp / "link", true},    {temp / "file", false},
        {temp / "folder", false}, {temp / "fifo", false},
        {temp / "gone", false},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCharacterDevice(c.path.c_str()), c.device) << c.path;
    ::close(master);
}

// Only the name is formed here; no machine port is ever opened by a test.
TEST(ComDevicePathTest, MappedOrTheMachinesSerialPort) {
    char path[64];
    unsetenv("PELITRAX_COM3");
    ASSERT_TRUE(ComDevicePath(2, path, sizeof path));
    EXPECT_STREQ(path, "/dev/ttyS2");
    setenv("PELITRAX_COM3", "", 1);  // empty counts as unset
    ASSERT_TRUE(ComDevicePath(2, path, sizeof path));
    EXPECT_STREQ(path, "/dev/ttyS2");
    setenv("PELITRAX_COM8", "/dev/serial/by-id/usb-Prolific-if00-port0", 1);
    ASSERT_TRUE(ComDevicePath(7, path, sizeof path));
    EXPECT_STREQ(path, "/dev/serial/by-id/usb-Prolific-if00-port0");
    char small[16];
    EXPECT_FALSE(ComDevicePath(7, small, sizeof small));
    unsetenv("PELITRAX_COM3");
    unsetenv("PELITRAX_COM8");
}

TEST(ComFifoTest, OnlyAUartKnownToLackAFifoIsReportedWithout) {
    struct Case {
        bool reported;
        int type, fifo;
        BYTE buffering;
    };
    const Case cases[] = {
        {false, 0, 0, MODE_BUFFER_ENABLED},  // pty: no answer
        {true, 0, 0, MODE_BUFFER_ENABLED},   // USB serial: PORT_UNKNOWN
        {true, 1, 1, MODE_BUFFER_NONE},      // 8250
        {true, 2, 1, MODE_BUFFER_NONE},      // 16450
        {true, 3, 16, MODE_BUFFER_NONE},     // 16550: broken FIFO
        {true, 4, 16, MODE_BUFFER_ENABLED},  // 16550A
        {true, 5, 1, MODE_BUFFER_NONE},      // Cirrus
        {true, 6, 1, MODE_BUFFER_NONE},      // 16650
        {true, 8, 64, MODE_BUFFER_ENABLED},  // 16750
        {true, 10, 128, MODE_BUFFER_ENABLED},
        {true, 4, 1, MODE_BUFFER_NONE},  // a known type with a one-byte FIFO
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComBuffering(c.reported, c.type, c.fifo), c.buffering)
            << "type " << c.type << " fifo " << c.fifo;
    }
}

// The level an 8250 driver reports in rx_trig_bytes, as DCB bits.
TEST(ComTriggerBitsTest, NearestLevelAtOrBelowTheReportedOne) {
    struct Case {
        int level;
        BYTE bits;
    };
    for (Case c :
         {Case{1, MODE_RX_TRIGGER_1}, Case{3, MODE_RX_TRIGGER_1}, Case{4, MODE_RX_TRIGGER_4},
          Case{7, MODE_RX_TRIGGER_4}, Case{8, MODE_RX_TRIGGER_8}, Case{14, MODE_RX_TRIGGER_14},
          Case{56, MODE_RX_TRIGGER_14}}) {
        EXPECT_EQ(ComTriggerBits(c.level), c.bits) << c.level;
    }
}

TEST(ComErrorWordTest, EachCounterThatMovedSetsItsBit) {
    const ComCounters base = {10, 20, 30, 40};
    struct Case {
        ComCounters now;
        USHORT word;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, 0},
        {{11, 20, 30, 40}, RX_QUE_OVERRUN},
        {{10, 25, 30, 40}, RX_HARDWARE_OVERRUN},
        {{10, 20, 31, 40}, PARITY_ERROR},
        {{10, 20, 30, 41}, FRAMING_ERROR},
        {{12, 21, 33, 44}, 0x000F},
    };
    for (const Case& c : cases) EXPECT_EQ(ComErrorWord(base, c.now), c.word);
    // The kernel's counters wrap; a change across the wrap is still an error.
    EXPECT_EQ(ComErrorWord({0, 0, 0, 0xFFFFFFFFu}, {0, 0, 0, 0}), FRAMING_ERROR);
}

}  // namespace
