// OpenComPort through the fake platform: the requests it makes with every
// argument, the DCB it writes back, and what each failing step prints,
// closes and returns.
#include "serial/comport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake/fake_os.h"
#include "tests/unit/program_state.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr HFILE PORT_HANDLE = 42;

struct Output {
    std::string out;
    std::string err;
};

// The DCB bytes as they lie in the parameter block.
Bytes DcbBytes(const DCB& dcb) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&dcb);
    return Bytes(p, p + sizeof dcb);
}

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSerialState();  // process-wide: every test starts from the initial name
        openRc = NO_ERROR;
        failCategory = failFunction = 0;
        failRc = NO_ERROR;
        modemComErr = 0;
        queried = DCB{0x1234, 0x5678, 0x41, 0xC3, MODE_BUFFER_ENABLED, 0x11, 0x22, 0x33, 0x44};
        fake::open = [this](const char*, ULONG, ULONG, HFILE* handle, ULONG* action) {
            if (openRc != NO_ERROR) return openRc;
            *handle = PORT_HANDLE;
            *action = FILE_EXISTED;
            return NO_ERROR;
        };
        fake::ioctl = [this](HFILE, ULONG category, ULONG function, void*, ULONG, ULONG*,
                             void* data, ULONG, ULONG*) -> APIRET {
            if (category == failCategory && function == failFunction) return failRc;
            if (category == IOCTL_ASYNC && function == ASYNC_GETDCBINFO) {
                std::memcpy(data, &queried, sizeof queried);
            }
            if (category == IOCTL_ASYNC && function == ASYNC_SETMODEMCTRL) {
                std::memcpy(data, &modemComErr, sizeof modemComErr);
            }
            return NO_ERROR;
        };
    }

    // Runs OpenComPort with both streams captured.
    HFILE Open(BYTE portIndex, Output* output) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        HFILE result = OpenComPort(portIndex);
        std::fflush(stdout);
        std::fflush(stderr);
        output->out = testing::internal::GetCapturedStdout();
        output->err = testing::internal::GetCapturedStderr();
        return result;
    }

    // The requests made, as (category, function), with the closes as (0, 0).
    static std::vector<std::pair<ULONG, ULONG>> Requests() {
        std::vector<std::pair<ULONG, ULONG>> result;
        for (const fake::Call& call : fake::calls) {
            if (call.op == "DosDevIOCtl") result.emplace_back(call.a, call.b);
            if (call.op == "DosClose") result.emplace_back(0, 0);
        }
        return result;
    }

    DCB queried;
    APIRET openRc = NO_ERROR;
    ULONG failCategory = 0, failFunction = 0;
    APIRET failRc = NO_ERROR;
    USHORT modemComErr = 0;
};

TEST_F(ComPortTest, ProgramsThePortWithEveryArgumentInOrder) {
    Output output;
    ASSERT_EQ(Open(0, &output), PORT_HANDLE);
    EXPECT_EQ(ComHandle, PORT_HANDLE);
    EXPECT_STREQ(PortName, "COM1");
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");

    std::vector<std::string> expectedOps = {"DosOpen",     "DosDevIOCtl", "DosDevIOCtl",
                                            "DosDevIOCtl", "DosDevIOCtl", "DosDevIOCtl",
                                            "DosDevIOCtl"};
    ASSERT_EQ(fake::CallSequence(), expectedOps);

    const fake::Call& open = fake::calls[0];
    EXPECT_EQ(open.name, "COM1");
    EXPECT_EQ(open.a, 0x0001u);  // open if it exists, fail if new
    EXPECT_EQ(open.b, 0x2090u);  // fail on error, no inherit, deny read/write, read only

    // category, function, parameter bytes, parameter max and length word,
    // data max and length word (-1: no length word).
    struct Expected {
        ULONG category, function;
        Bytes parm;
        ULONG parmMax;
        long parmLen;
        ULONG dataMax;
        long dataLen;
    };
    DCB written = queried;
    written.usWriteTimeout = 0;
    written.usReadTimeout = 0;
    written.fbCtlHndShake = 0;
    written.fbFlowReplace = 0;
    written.fbTimeout = 0x34;
    const Expected expected[] = {
        {IOCTL_ASYNC, ASYNC_GETDCBINFO, {}, 0, -1, 11, 11},
        {IOCTL_ASYNC, ASYNC_SETDCBINFO, DcbBytes(written), 11, 11, 0, -1},
        {IOCTL_ASYNC, ASYNC_SETLINECTRL, {6, 0, 0, 0}, 4, 4, 0, -1},
        {IOCTL_ASYNC, ASYNC_SETMODEMCTRL, {0x02, 0xFE}, 2, 2, 2, 2},
        {IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, {0x00, 0x96, 0x00, 0x00, 0x00}, 5, 5, 0, -1},
        {IOCTL_GENERAL, DEV_FLUSHINPUT, {}, 0, -1, 0, -1},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const fake::Call& call = fake::calls[i + 1];
        const Expected& e = expected[i];
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(call.handle, PORT_HANDLE);
        EXPECT_EQ(call.a, e.category);
        EXPECT_EQ(call.b, e.function);
        EXPECT_EQ(call.parm, e.parm);
        EXPECT_EQ(call.parmMax, e.parmMax);
        EXPECT_EQ(call.parmLen, e.parmLen);
        EXPECT_EQ(call.dataMax, e.dataMax);
        EXPECT_EQ(call.dataLen, e.dataLen);
    }
}

TEST_F(ComPortTest, IndexRaisesTheDigitOfThePortName) {
    Output output;
    ASSERT_EQ(Open(7, &output), PORT_HANDLE);
    EXPECT_STREQ(PortName, "COM8");
    EXPECT_EQ(fake::calls[0].name, "COM8");
}

// The time-out byte as queried and as written: bits 0 and 7 kept, wait-for-
// something, buffering enabled, trigger level 4; the rest of the record
// cleared but for the four character bytes.
TEST_F(ComPortTest, WritesTheTimeoutByteAndKeepsTheCharacterBytes) {
    struct Case {
        BYTE queried, written;
    };
    const Case cases[] = {
        {0x12, 0x34},  // buffering enabled
        {0x0D, 0x35},  // buffering disabled (01) passes; bit 0 kept
        {0x9B, 0xB5},  // automatic (11) passes; bits 0 and 7 kept
        {0x08, 0x34},  // disabled, nothing else set
        {0xE9, 0xB5},  // trigger 14 and read mode 00 replaced
    };
    BYTE chars = 0x50;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "queried 0x" << std::hex << int{c.queried});
        SetUp();
        queried.fbTimeout = c.queried;
        queried.bErrorReplacementChar = chars++;
        queried.bBreakReplacementChar = chars++;
        queried.bXONChar = chars++;
        queried.bXOFFChar = chars++;
        Output output;
        ASSERT_EQ(Open(2, &output), PORT_HANDLE);
        std::vector<fake::Call> requests = fake::CallsOf("DosDevIOCtl");
        ASSERT_GE(requests.size(), 2u);
        ASSERT_EQ(requests[1].b, ASYNC_SETDCBINFO);
        Bytes expected = {0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          c.written,
                          queried.bErrorReplacementChar,
                          queried.bBreakReplacementChar,
                          queried.bXONChar,
                          queried.bXOFFChar};
        EXPECT_EQ(requests[1].parm, expected);
    }
}

TEST_F(ComPortTest, RefusesAUartWithoutFifoOnStandardError) {
    queried.fbTimeout = 0xE7;  // every bit but the buffering pair
    Output output;
    EXPECT_EQ(Open(2, &output), 0u);
    EXPECT_EQ(output.err,
              "Pelitrax requires a buffered COM-port, but COM3 has no UART with FIFO buffer\n\n");
    EXPECT_EQ(output.out, "");
    // Queried and closed again, nothing set.
    std::vector<std::pair<ULONG, ULONG>> expected = {{IOCTL_ASYNC, ASYNC_GETDCBINFO}, {0, 0}};
    EXPECT_EQ(Requests(), expected);
    EXPECT_EQ(fake::CallsOf("DosClose")[0].handle, PORT_HANDLE);
    EXPECT_STREQ(PortName, "COM3");
}

TEST_F(ComPortTest, EachFailingStepPrintsItsMessageClosesAndReturnsZero) {
    struct Case {
        ULONG category, function;  // 0, 0: the open fails
        APIRET rc;
        BYTE portIndex;
        const char* message;
        size_t requestsMade;  // requests up to and including the failing one
    };
    const Case cases[] = {
        {0, 0, ERROR_FILE_NOT_FOUND, 4, "COM5: DosOpen: rc=2\n", 0},
        {0, 0, ERROR_SHARING_VIOLATION, 7, "COM8: DosOpen: rc=32\n", 0},
        {IOCTL_ASYNC, ASYNC_GETDCBINFO, ERROR_GEN_FAILURE, 0, "COM1: GetDCB: rc=31\n", 1},
        {IOCTL_ASYNC, ASYNC_SETDCBINFO, ERROR_INVALID_PARAMETER, 1, "COM2: SetDCB: rc=87\n", 2},
        {IOCTL_ASYNC, ASYNC_SETLINECTRL, 50, 5, "COM6: LineCtrl: rc=50\n", 3},
        {IOCTL_ASYNC, ASYNC_SETMODEMCTRL, ERROR_NOT_READY, 6, "COM7: ModemCtrl: rc=21\n", 4},
        {IOCTL_ASYNC, ASYNC_EXTSETBAUDRATE, 0xFFFFFFFF, 7,
         "COM8: COMx speed could not be set: rc=-1\n", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SetUp();
        if (c.category == 0) {
            openRc = c.rc;
        } else {
            failCategory = c.category;
            failFunction = c.function;
            failRc = c.rc;
        }
        Output output;
        EXPECT_EQ(Open(c.portIndex, &output), 0u);
        EXPECT_EQ(output.out, c.message);
        EXPECT_EQ(output.err, "");
        std::string expectedName = "COM" + std::to_string(c.portIndex + 1);
        EXPECT_EQ(PortName, expectedName);

        std::vector<std::pair<ULONG, ULONG>> requests = Requests();
        std::vector<fake::Call> closes = fake::CallsOf("DosClose");
        if (c.category == 0) {
            EXPECT_TRUE(requests.empty());  // nothing open, nothing closed
            continue;
        }
        ASSERT_EQ(requests.size(), c.requestsMade + 1);
        EXPECT_EQ(requests[c.requestsMade - 1], std::make_pair(c.category, c.function));
        EXPECT_EQ(requests.back(), std::make_pair(ULONG{0}, ULONG{0}));
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].handle, PORT_HANDLE);
    }
}

TEST_F(ComPortTest, FailingFlushStillReturnsTheHandleSilently) {
    failCategory = IOCTL_GENERAL;
    failFunction = DEV_FLUSHINPUT;
    failRc = ERROR_GEN_FAILURE;
    Output output;
    EXPECT_EQ(Open(3, &output), PORT_HANDLE);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(fake::CallsOf("DosClose").empty());
}

TEST_F(ComPortTest, ErrorWordFromModemControlDoesNotFail) {
    modemComErr = RX_HARDWARE_OVERRUN | FRAMING_ERROR;
    Output output;
    EXPECT_EQ(Open(0, &output), PORT_HANDLE);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(fake::CallsOf("DosDevIOCtl").size(), 6u);  // went on to bit rate and flush
    EXPECT_TRUE(fake::CallsOf("DosClose").empty());
}

}  // namespace
