// The termios2 requests of the COM device; see com_termios.h.
//
// Only <asm/termbits.h> and <asm/ioctls.h> here, never glibc's <termios.h>:
// both define struct termios and the flag names, differently.
#include "platform/linux/com_termios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace {

int Get(int fd, termios2* settings) {
    return ::ioctl(fd, TCGETS2, settings) == 0 ? 0 : errno;
}

int Set(int fd, const termios2& settings) {
    return ::ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno;
}

tcflag_t SizeFlag(int dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

tcflag_t ParityFlags(int parity) {
    switch (parity) {
        case 1:
            return PARENB | PARODD;
        case 2:
            return PARENB;
        case 3:
            return PARENB | CMSPAR | PARODD;
        case 4:
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

// Input processing that would drop, mark, strip or translate characters,
// or stop the line on XON/XOFF: all off, so that a character arrives as the
// UART took it and receive errors show only in the error counters.
constexpr tcflag_t ALTERING_INPUT = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                    IGNCR | ICRNL | IUCLC | IXANY | IMAXBEL | IUTF8;

struct StandardRate {
    unsigned rate;
    tcflag_t code;
};
constexpr StandardRate STANDARD_RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t RateCode(unsigned rate) {
    for (const StandardRate& standard : STANDARD_RATES) {
        if (standard.rate == rate) return standard.code;
    }
    return BOTHER | (BOTHER << IBSHIFT);
}

}  // namespace

int ComMakeRaw(int fd) {
    termios2 settings;
    if (int error = Get(fd, &settings)) return error;
    settings.c_iflag &= ~(ALTERING_INPUT | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // CLOCAL: opening and reading never wait for carrier, which the
    // interface circuit does not drive.
    settings.c_cflag &= ~CRTSCTS;
    settings.c_cflag |= CLOCAL | CREAD;
    // VMIN 1: a read with nothing there is "would block", never a 0 that
    // looks like a hang-up.  The read time-out is the COM device's poll.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return Set(fd, settings);
}

int ComGetFlow(int fd, ComFlow* flow) {
    termios2 settings;
    if (int error = Get(fd, &settings)) return error;
    flow->xonOutput = (settings.c_iflag & IXON) != 0;
    flow->xonInput = (settings.c_iflag & IXOFF) != 0;
    flow->rtsCts = (settings.c_cflag & CRTSCTS) != 0;
    flow->xonChar = settings.c_cc[VSTART];
    flow->xoffChar = settings.c_cc[VSTOP];
    return 0;
}

int ComSetFlow(int fd, const ComFlow& flow) {
    termios2 settings;
    if (int error = Get(fd, &settings)) return error;
    settings.c_iflag &= ~(IXON | IXOFF);
    if (flow.xonOutput) settings.c_iflag |= IXON;
    if (flow.xonInput) settings.c_iflag |= IXOFF;
    settings.c_cflag &= ~CRTSCTS;
    if (flow.rtsCts) settings.c_cflag |= CRTSCTS;
    settings.c_cc[VSTART] = flow.xonChar;
    settings.c_cc[VSTOP] = flow.xoffChar;
    return Set(fd, settings);
}

int ComSetFormat(int fd, int dataBits, int parity, bool twoStopBits, bool checkReadBack) {
    termios2 settings;
    if (int error = Get(fd, &settings)) return error;
    settings.c_iflag &= ~ALTERING_INPUT;
    constexpr tcflag_t FORMAT = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    tcflag_t wanted = SizeFlag(dataBits) | ParityFlags(parity) | (twoStopBits ? CSTOPB : 0);
    if (checkReadBack) settings.c_cflag = (settings.c_cflag & ~FORMAT) | wanted;
    if (int error = Set(fd, settings)) return error;
    if (!checkReadBack) return 0;
    // A driver that cannot do the format (ftdi_sio and xr_serial with 6
    // data bits) keeps its old one and still answers success.
    termios2 taken;
    if (int error = Get(fd, &taken)) return error;
    return (taken.c_cflag & FORMAT) == wanted ? 0 : LINE_NOT_TAKEN;
}

int ComSetBitRate(int fd, unsigned rate) {
    termios2 settings;
    if (int error = Get(fd, &settings)) return error;
    // A standard rate goes in as its Bnnn code, which every driver and every
    // glibc program understands (a pty would keep BOTHER as it is); any
    // other rate as BOTHER with the number, for the drivers that can.  An
    // input code of 0 means "as the output".
    settings.c_cflag = (settings.c_cflag & ~(CBAUD | CIBAUD)) | RateCode(rate);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    if (int error = Set(fd, settings)) return error;
    termios2 taken;
    if (int error = Get(fd, &taken)) return error;
    unsigned long long difference =
        taken.c_ospeed > rate ? taken.c_ospeed - rate : rate - taken.c_ospeed;
    return difference * 100 <= rate ? 0 : LINE_NOT_TAKEN;
}

int ComFlushInput(int fd) {
    return ::ioctl(fd, TCFLSH, TCIFLUSH) == 0 ? 0 : errno;
}
