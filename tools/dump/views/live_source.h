// Where the live view's records come from, when none came for a while: is
// the recorder still holding the trace (the line is silent), has it let go
// (it stopped), or did no writer ever hold it (a copy over the network)?
//
// The recorder holds a flock(2) on its trace for as long as it records.
// The kernel lists every lock in /proc/locks, one line each:
//   "1: FLOCK  ADVISORY  WRITE 4711 08:02:1234567 0 EOF"
// with the device as major:minor in hex and the inode in decimal.  Reading
// that list never touches the lock; probing it with flock could make a
// recording that is just starting fail to take it.
//
//   LocksListFile  whether a /proc/locks text holds a lock on the file
//   FileIsLocked   the same for the file named `path`, read from /proc/locks now
#pragma once

#include <cstdint>

bool LocksListFile(const char* locks, unsigned major, unsigned minor, uint64_t inode);
bool FileIsLocked(const char* path);
