// EINTR and short transfers on the tools' file descriptors, handled once
// here instead of in every loop that reads, writes or sleeps.
//
// Both tools install their SIGINT/SIGTERM handlers without SA_RESTART, so
// that a signal cuts a blocked write into a full pipe, a read from a quiet
// pipe or a pause short.  Each helper then looks at the caller's stop flag
// (set by the handler) and either gives up or carries on; a null flag
// means "never stop", and any other signal is simply carried on through.
//
//   FdOpen       open(2), repeated after a signal unless asked to stop
//   FdWrite      write all of a buffer, through short writes and signals
//   FdRead       one read(2), repeated after a signal unless the caller wants it
//   PauseUntil   sleep until a CLOCK_MONOTONIC deadline unless asked to stop
//   PauseMs      the same for a number of milliseconds from now
#pragma once

#include <sys/types.h>
#include <time.h>

#include <csignal>
#include <cstddef>

enum FdWriteResult {
    FD_WRITE_DONE,         // every byte is written
    FD_WRITE_STOPPED,      // a signal came with the stop flag set
    FD_WRITE_WOULD_BLOCK,  // a non-blocking descriptor takes nothing now (errno EAGAIN)
    FD_WRITE_FAILED,       // write(2) failed; errno tells why
};

// open(2) of `path` with `flags`; a FIFO's open blocks until its other
// end is opened, and a signal with `*stop` set ends that wait: -1 with
// errno EINTR, also when `*stop` is set already.
int FdOpen(const char* path, int flags, const volatile sig_atomic_t* stop);

// Writes `count` bytes of `data` to `fd`; `*done` counts those written,
// also when the result is not FD_WRITE_DONE.
FdWriteResult FdWrite(int fd, const void* data, size_t count, size_t* done,
                      const volatile sig_atomic_t* stop);

// read(2) of up to `size` bytes, repeated after a signal; with
// `signalEnds` a signal returns -1 with errno EINTR instead, for a caller
// that looks at its stop flag.  The count read, 0 at the end, or -1.
ssize_t FdRead(int fd, void* data, size_t size, bool signalEnds);

// false as soon as a signal finds `*stop` set (or it is set already).
bool PauseUntil(const timespec& deadline, const volatile sig_atomic_t* stop);
bool PauseMs(long ms, const volatile sig_atomic_t* stop);
