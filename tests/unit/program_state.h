// The recorder's process-wide state as at program start, and the fake
// platform's defaults, so that every test of the modules starts from there.
#pragma once

#include <cstring>

#include "clock/hrtimer.h"
#include "common/program.h"
#include "serial/comport.h"
#include "tests/fake/fake_os.h"

inline void ResetProgramState() {
    fake::Reset();
    StopFlag.store('-');
    std::strcpy(PortName, "COM1");
    ComHandle = 0;
    ComErr = 0;
    TimerHandle = 0;
    TimerCounter = nullptr;
    TimerStart = 0;
}
