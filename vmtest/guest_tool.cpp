// pelitrax-vmguest: the few things the VM test's guest needs that busybox
// has no applet for.  It runs inside the test VM only, as root, on the
// guest's own serial ports.
//
//   trace FILE           "RECORDS CHARS HEX": the packet records of a trace
//                        file, their characters counted and in hex (- for
//                        none); exit 1 when the file is no whole trace
//   uart DEVICE TYPE     sets the UART type (PORT_* number) as setserial
//                        does, through TIOCGSERIAL/TIOCSSERIAL
//   asuser UID PROGRAM [ARG]...   runs PROGRAM with user and group UID
//   dcb N                programs COMn as the recorder does and prints the
//                        time-out processing byte of the DCB the port then
//                        reports ("fbTimeout=0x34")
//   hangup N             opens COMn, sets the recorder's DCB, prints
//                        "@@ reading", reads until a read fails and prints
//                        "rc=RC empty=E": the reads that came back empty
//                        before the failure
//
// The port requests are the platform layer's own (DosOpen, DosDevIOCtl,
// DosRead), so the guest sees what the recorder would.  The UART type is a
// test fixture's business, not the recorder's: that one request goes to the
// kernel directly.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/osservices.h"
#include "serial/comport.h"
#include "trace/tracefile.h"

namespace {

constexpr ULONG PORT_FLAGS = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
constexpr ULONG PORT_MODE = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT |
                            OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READONLY;

// A trace's records, read whole: traces of the VM test stay below 1 MiB.
int PrintTrace(const char* path) {
    static unsigned char file[1 << 20];
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::perror(path);
        return 1;
    }
    std::size_t size = std::fread(file, 1, sizeof file, in);
    std::fclose(in);
    if (size < TRACE_HEAD_SIZE || file[4] != TRACE_TAG || file[5] != TRACE_KIND_HEADER) {
        std::fprintf(stderr, "%s: no trace header\n", path);
        return 1;
    }
    static char hex[2 * sizeof file + 1];
    std::size_t chars = 0, records = 0, at = TRACE_HEAD_SIZE;
    while (at + TRACE_HEAD_SIZE <= size && file[at + 4] == TRACE_TAG &&
           file[at + 5] == TRACE_KIND_PACKET && at + TRACE_HEAD_SIZE + file[at + 6] <= size) {
        for (std::size_t i = 0; i < file[at + 6]; ++i) {
            std::snprintf(hex + 2 * chars, 3, "%02x", file[at + TRACE_HEAD_SIZE + i]);
            ++chars;
        }
        ++records;
        at += TRACE_HEAD_SIZE + file[at + 6];
    }
    std::printf("%zu %zu %s\n", records, chars, chars == 0 ? "-" : hex);
    return at == size ? 0 : 1;
}

int SetUartType(const char* device, int type) {
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    serial_struct serial;
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        std::perror(device);
        return 1;
    }
    serial.type = type;
    int rc = ::ioctl(fd, TIOCSSERIAL, &serial);
    if (rc != 0) std::perror(device);
    ::close(fd);
    return rc == 0 ? 0 : 1;
}

int RunAsUser(int uid, char** argv) {
    gid_t gid = static_cast<gid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        std::perror("asuser");
        return 1;
    }
    ::execv(argv[0], argv);
    std::perror(argv[0]);
    return 1;
}

APIRET Ioctl(HFILE h, ULONG function, void* parm, ULONG parmSize, void* data, ULONG dataSize) {
    ULONG parmLen = parmSize, dataLen = dataSize;
    return DosDevIOCtl(h, IOCTL_ASYNC, function, parm, parmSize, parm ? &parmLen : nullptr, data,
                       dataSize, data ? &dataLen : nullptr);
}

int PrintProgrammedDcb(int port) {
    HFILE h = OpenComPort(static_cast<BYTE>(port - 1));
    if (h == 0) return 1;
    DCB dcb;
    APIRET rc = Ioctl(h, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb);
    std::printf("fbTimeout=0x%02x\n", rc == NO_ERROR ? dcb.fbTimeout : 0xFFu);
    DosClose(h);
    return rc == NO_ERROR ? 0 : 1;
}

int ReadUntilHangUp(int port) {
    char name[] = "COM1";
    name[3] = static_cast<char>('0' + port);
    HFILE h = 0;
    ULONG action;
    APIRET rc = DosOpen(name, &h, &action, 0, FILE_NORMAL, PORT_FLAGS, PORT_MODE, nullptr);
    DCB dcb;
    if (rc == NO_ERROR) rc = Ioctl(h, ASYNC_GETDCBINFO, nullptr, 0, &dcb, sizeof dcb);
    if (rc == NO_ERROR) {
        dcb.usReadTimeout = 0;  // 0.01 s, as the recorder
        dcb.fbCtlHndShake = 0;
        dcb.fbFlowReplace = 0;
        dcb.fbTimeout =
            static_cast<BYTE>((dcb.fbTimeout & (MODE_NO_WRITE_TIMEOUT | MODE_TX_LOAD_16)) |
                              MODE_WAIT_READ_TIMEOUT | MODE_BUFFER_ENABLED | MODE_RX_TRIGGER_4);
        rc = Ioctl(h, ASYNC_SETDCBINFO, &dcb, sizeof dcb, nullptr, 0);
    }
    if (rc != NO_ERROR) {
        std::printf("rc=%lu empty=0\n", static_cast<unsigned long>(rc));
        if (h != 0) DosClose(h);
        return 1;
    }
    std::printf("@@ reading\n");
    std::fflush(stdout);
    // Bounded: a port that never fails would otherwise keep the guest here
    // for ever; 100000 empty reads are over 1000 s of silence.
    unsigned long empty = 0;
    while (empty < 100000) {
        char buffer[64];
        ULONG got = 0;
        rc = DosRead(h, buffer, sizeof buffer, &got);
        if (rc != NO_ERROR) break;
        if (got == 0) ++empty;
    }
    std::printf("rc=%lu empty=%lu\n", static_cast<unsigned long>(rc), empty);
    DosClose(h);
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: pelitrax-vmguest trace FILE | uart DEVICE TYPE | asuser UID PROGRAM "
                 "[ARG]... | dcb N | hangup N\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        Usage();
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "trace") == 0) return PrintTrace(argv[2]);
    if (std::strcmp(command, "uart") == 0 && argc == 4) {
        return SetUartType(argv[2], std::atoi(argv[3]));
    }
    if (std::strcmp(command, "asuser") == 0 && argc >= 4) {
        return RunAsUser(std::atoi(argv[2]), argv + 3);
    }
    int port = std::atoi(argv[2]);
    if (port >= 1 && port <= 8) {
        if (std::strcmp(command, "dcb") == 0) return PrintProgrammedDcb(port);
        if (std::strcmp(command, "hangup") == 0) return ReadUntilHangUp(port);
    }
    Usage();
    return 2;
}
