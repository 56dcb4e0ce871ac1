// Opening one of COM1..COM8, or a terminal device named by its path, and
// programming it for sampling the track
// signal: 38400 bit/s, 6 data bits, no parity, 1 stop bit, receive FIFO with
// a trigger level of 4, no handshaking or flow control, RTS on, DTR off, and
// reads that return as soon as characters are there or empty after 0.01 s.
//
// Every step is one request to the COM device; a failing step prints one
// message naming the port, closes the port and makes OpenComPort return 0.
#pragma once

#include "platform/osservices.h"

// "COM1" at start; OpenComPort raises the digit by the port index, and
// OpenPortDevice puts the device's path here.  It names the port in every
// message.
constexpr ULONG PORT_NAME_SIZE = 4096;
extern char PortName[PORT_NAME_SIZE];
// The open port, or 0.
extern HFILE ComHandle;
// The port's error word: receive errors since the previous query (bit 0
// queue overrun, bit 1 hardware overrun, bit 2 parity, bit 3 framing).
extern USHORT ComErr;

// Opens and programs COM(portIndex+1); returns its handle, or 0 after a
// failure whose message has been printed.
HFILE OpenComPort(BYTE portIndex);
// Opens and programs the terminal device at `path` (/dev/ttyUSB0) in the
// same way, the path naming it in the messages.
HFILE OpenPortDevice(const char* path);
