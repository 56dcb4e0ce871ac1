// Times of day; see wall_time.h.
#include "tools/dump/decode/wall_time.h"

#include <time.h>

#include <cstdio>

namespace {

// Two digits at `text`, at most `limit`.
bool TwoDigits(const char* text, unsigned limit, unsigned* value) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
    *value = static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
    return *value <= limit;
}

}  // namespace

bool ParseTimeOfDay(const char* text, uint32_t* secondOfDay) {
    // "H:MM" as well as "HH:MM": a clock on the wall says 9:05.
    unsigned hours = 0, minutes = 0, seconds = 0;
    const char* p = text;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        hours = static_cast<unsigned>(p[0] - '0');
        p += 1;
    } else {
        if (!TwoDigits(p, 23, &hours)) return false;
        p += 2;
    }
    if (p[0] != ':' || !TwoDigits(p + 1, 59, &minutes)) return false;
    p += 3;
    if (p[0] == ':') {
        if (!TwoDigits(p + 1, 59, &seconds)) return false;
        p += 3;
    }
    if (*p != '\0') return false;
    *secondOfDay = hours * 3600 + minutes * 60 + seconds;
    return true;
}

uint32_t TimeOfDayAfter(ULONG startSeconds, uint32_t secondOfDay) {
    if (startSeconds == TRACE_TIME_INVALID) return UINT32_MAX;
    const uint32_t startOfDay = startSeconds % SECONDS_PER_DAY;
    const uint32_t ahead = (secondOfDay + SECONDS_PER_DAY - startOfDay) % SECONDS_PER_DAY;
    return ahead * 1000;
}

size_t FormatStamp(const StampClock& clock, uint32_t ms, StampForm form, char text[STAMP_TEXT]) {
    int n;
    if (!clock.wall) {
        n = std::snprintf(text, STAMP_TEXT, "%5u.%03u", ms / 1000, ms % 1000);
    } else {
        // The stored count already is local time; break it down without a zone.
        const time_t at = static_cast<time_t>(static_cast<int32_t>(clock.startSeconds)) + ms / 1000;
        tm parts;
        if (gmtime_r(&at, &parts) == nullptr) parts = tm{};
        // The modulo only tells the compiler the width of every field.
        const auto field = [](int number, unsigned range) {
            return static_cast<unsigned>(number) % range;
        };
        if (form == STAMP_ISO)
            n = std::snprintf(text, STAMP_TEXT, "%04u-%02u-%02uT%02u:%02u:%02u.%03u",
                              field(parts.tm_year + 1900, 10000), field(parts.tm_mon + 1, 100),
                              field(parts.tm_mday, 100), field(parts.tm_hour, 100),
                              field(parts.tm_min, 100), field(parts.tm_sec, 100), ms % 1000);
        else
            n = std::snprintf(text, STAMP_TEXT, "%02u:%02u:%02u.%03u", field(parts.tm_hour, 100),
                              field(parts.tm_min, 100), field(parts.tm_sec, 100), ms % 1000);
    }
    return n > 0 ? static_cast<size_t>(n) : 0;
}
