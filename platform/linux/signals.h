// Signal dispositions are process-wide and are changed from two threads:
// the run sequence ignores Ctrl-C and Ctrl-\ while the keyboard thread may
// be guarding the signals still at their default.  Every read-and-change of
// a disposition in this layer holds this lock, so neither undoes the other.
#pragma once

#include <mutex>

std::mutex& SignalDispositionLock();
