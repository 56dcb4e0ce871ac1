// Console streams and the local wall clock.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/osservices.h"

namespace {

char outputBuffer[4096];
char errorBuffer[1024];

}  // namespace

void SetUpConsoleStreams() {
    // Line by line into a pipe too: a recorder's output read through tee or
    // a log watcher must show the banner and each message as it happens, and
    // every message is a whole line.
    std::setvbuf(stdout, outputBuffer, _IOLBF, sizeof outputBuffer);
    std::setvbuf(stderr, errorBuffer, _IOLBF, sizeof errorBuffer);
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

APIRET DosGetDateTime(DATETIME* dateTime) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    if (::localtime_r(&now.tv_sec, &local) == nullptr) return ERROR_GEN_FAILURE;
    dateTime->hours = static_cast<BYTE>(local.tm_hour);
    dateTime->minutes = static_cast<BYTE>(local.tm_min);
    // A leap second (tm_sec 60) is counted as the last second of its minute.
    dateTime->seconds = static_cast<BYTE>(local.tm_sec > 59 ? 59 : local.tm_sec);
    dateTime->hundredths = static_cast<BYTE>(now.tv_nsec / 10000000);
    dateTime->day = static_cast<BYTE>(local.tm_mday);
    dateTime->month = static_cast<BYTE>(local.tm_mon + 1);
    dateTime->year = static_cast<USHORT>(local.tm_year + 1900);
    // Minutes west of UTC, as the field has it.
    dateTime->timezone = static_cast<SHORT>(-local.tm_gmtoff / 60);
    dateTime->weekday = static_cast<BYTE>(local.tm_wday);
    return NO_ERROR;
}
