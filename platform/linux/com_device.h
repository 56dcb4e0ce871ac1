// The COM device's decisions that need no port: which device a name means,
// what a driver's serial report says about its FIFO, which DCB bits a
// trigger level has, and how the error counters become the COM error word.  Used by com_device.cpp
// and by its tests, which cannot open a real serial port.
#pragma once

#include "platform/osservices.h"

// ComDevicePath (osservices.h): $PELITRAX_COM<n> when it is set and not
// empty, else /dev/ttyS<portIndex>.

// The driver's cumulative receive-error counters (TIOCGICOUNT).
struct ComCounters {
    unsigned bufOverrun;  // the tty layer's buffer was full
    unsigned overrun;     // the UART lost a character
    unsigned parity;
    unsigned frame;
};
// The COM error word for what the counters gained since `previous`.  The
// counters only ever grow (modulo 2^32), so any change is a new error.
USHORT ComErrorWord(const ComCounters& previous, const ComCounters& now);

// The extended-buffering bits of the DCB (MODE_BUFFER_NONE or
// MODE_BUFFER_ENABLED) for a driver's TIOCGSERIAL answer: `reported` false
// when the driver gave none (pseudo-terminals), `type` PORT_* and the
// transmit FIFO size otherwise.  Only a UART known to lack a usable FIFO is
// MODE_BUFFER_NONE.
BYTE ComBuffering(bool reported, int type, int xmitFifoSize);

// The DCB's receive trigger bits (MODE_RX_TRIGGER_*) for a level of `level`
// characters as a driver reports it: the nearest of 1, 4, 8 and 14 at or
// below it, since the bits know no other levels (a 16750 has 16 and more).
BYTE ComTriggerBits(int level);
