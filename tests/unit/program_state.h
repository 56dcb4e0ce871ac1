// The recorder's process-wide state as at program start, and the fake
// platform's defaults, so that every test of the modules starts from there.
//
// ResetProgramState resets all of it.  A unit test links only its own
// layer and those below it, so a test of a lower layer resets that layer's
// part: ResetCommonState (the fake and StopFlag) under every other,
// ResetClockState and ResetSerialState on top of it.  Each function touches
// only the variables of its layer, so a test that calls it links.
#pragma once

#include <cstring>

#include "clock/hrtimer.h"
#include "common/program.h"
#include "serial/comport.h"
#include "tests/fake/fake_os.h"

inline void ResetCommonState() {
    fake::Reset();
    StopFlag.store('-');
}

inline void ResetClockState() {
    ResetCommonState();
    TimerHandle = 0;
    TimerCounter = nullptr;
    TimerStart = 0;
}

inline void ResetSerialState() {
    ResetCommonState();
    std::strcpy(PortName, "COM1");
    ComHandle = 0;
    ComErr = 0;
}

inline void ResetProgramState() {
    ResetClockState();
    ResetSerialState();
}
