// Line settings of a COM device's terminal, over the kernel's termios2
// requests (TCGETS2/TCSETS2), for platform/linux/com_device.cpp.
//
// The kernel's <asm/termbits.h> clashes with glibc's <termios.h>, so every
// termios request lives in com_termios.cpp, which includes only the
// kernel's header.  Going to the kernel directly also means that the
// settings read back are the driver's, not a library's idea of them.
// Every function returns 0 or an errno value; LINE_NOT_TAKEN says that the
// driver accepted the request but kept other settings than those asked for.
#pragma once

constexpr int LINE_NOT_TAKEN = -1;

// Raw input and output, receiver on, modem status lines ignored, no flow
// control, and reads that come back once one character is there (VMIN 1,
// VTIME 0); data bits, parity, stop bits and bit rate stay as they are.
int ComMakeRaw(int fd);

struct ComFlow {
    bool xonOutput;  // IXON
    bool xonInput;   // IXOFF
    bool rtsCts;     // CRTSCTS, both directions at once on Linux
    unsigned char xonChar;
    unsigned char xoffChar;
};
int ComGetFlow(int fd, ComFlow* flow);
int ComSetFlow(int fd, const ComFlow& flow);

// Data bits 5..8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; two stop
// bits when `twoStopBits` (one and a half with 5 data bits).  With
// `checkReadBack` the settings are read back and LINE_NOT_TAKEN returned
// when the driver kept others; without it the format is not changed at
// all (a pseudo-terminal, which has no line and always reads CS8).
// The input flags that would drop, mark or alter characters are cleared
// in the same request.
int ComSetFormat(int fd, int dataBits, int parity, bool twoStopBits, bool checkReadBack);

// Sets input and output to `rate` bit/s; LINE_NOT_TAKEN when the driver
// reads back a rate more than 1 % away.
int ComSetBitRate(int fd, unsigned rate);

// Discards what has been received and not yet read (TCIFLUSH).
int ComFlushInput(int fd);
