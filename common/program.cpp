// The program's identity and its stop flag; see program.h.
#include "common/program.h"

const char ProgramName[] = "Pelitrax";
const char ProgramVersion[] = "04";
const char ProgramTitle[] = "Maerklin Digital track signal recorder";
const char MakerNotice[] = "Built for Linux by the Pelitrax developers; free to use and share.";

std::atomic<char> StopFlag{'-'};

void RequestStop() {
    StopFlag.store('+');
    // The capture loop may be waiting for the line without a time limit.
    PostStopEvent();
}
