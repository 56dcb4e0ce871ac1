// Where the generator's characters go: a serial device (set to 38400 bit/s,
// 6N1, raw, where it is a terminal) or the master side of a pseudo-terminal
// whose slave a recorder reads.
//
// A real UART paces the characters itself (one per 208 µs); a pty passes
// them on at once, so the caller paces packets.  On a pty "nobody reads" is
// a normal state: the master reports a hang-up while no one has the slave
// open, and the caller then skips its packets instead of filling the
// pty's buffer with a backlog that a late reader would get in one lump.
#pragma once

#include <csignal>
#include <cstdint>

constexpr int SIM_PATH_SIZE = 256;

struct SimOutput {
    int fd;
    bool pty;
    char path[SIM_PATH_SIZE];  // the device, or the pty's slave
};

enum SimWriteResult { SIM_WRITE_OK, SIM_WRITE_NO_READER, SIM_WRITE_FAILED };

// Opens `path` for writing ("-": standard output) and, where it is a
// terminal, sets 38400 6N1 raw.  false after a message on stderr.
bool SimOpenDevice(const char* path, SimOutput* output);

// Opens a pty pair set to 38400 6N1 raw; output->path names the slave.
// false after a message on stderr.
bool SimOpenPty(SimOutput* output);

// true unless the output is a pty whose slave no one holds open.
bool SimReaderPresent(const SimOutput* output);

// Writes `count` characters; `*written` tells how many got through.  A pty
// reader that stays away or stalls for a second costs the rest of the
// packet (SIM_WRITE_NO_READER); other errors print a message.
SimWriteResult SimWrite(SimOutput* output, const uint8_t* chars, int count, int* written,
                        const volatile sig_atomic_t* stop);

// On a pty, waits up to `timeoutMs` until the reader has taken what was
// written, so that closing the master does not discard it.
void SimDrain(const SimOutput* output, int timeoutMs);

void SimClose(SimOutput* output);
