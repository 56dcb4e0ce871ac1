// The stop event: how a stop request reaches a COM read that waits.
//
// A stop request may come from the keyboard thread (Esc) or from a signal
// handler on any thread, while the capture loop waits in poll() on the main
// thread for as long as the line is quiet.  PostStopEvent makes an eventfd
// readable, for good; every COM read polls it beside the port and returns
// at once once it is set.  The eventfd is made before main() runs, so the
// post is a single write(2), safe in a signal handler.
#pragma once

// The descriptor to poll, or -1 where no eventfd could be made (then a wait
// without limit is cut into STOP_POLL_MS steps instead).
int StopEventFd();

// The longest wait between two looks at the stop request where there is no
// stop event: a stop still ends the recording within about this time.
constexpr int STOP_POLL_MS = 100;
