// The command filters of pelitrax-dump; see dump_filter.h.
#include "tools/dump/views/dump_filter.h"

#include <cstring>

#include "tools/dump/decode/wall_time.h"

namespace {

// Digits only, no sign, no spaces: what a user types after --loco.
bool ParseWhole(const char* text, size_t length, long* value) {
    if (length == 0 || length > 9) return false;
    long v = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

void DefaultDumpFilter(DumpFilter* filter) {
    std::memset(filter, 0, sizeof *filter);
    filter->toMs = FILTER_NO_END;
    filter->fromDay = filter->toDay = FILTER_NO_DAY;
}

bool ParseNumberList(const char* text, int low, int high, bool* set) {
    for (const char* item = text;; item++) {
        const size_t length = std::strcspn(item, ",");
        long value;
        if (!ParseWhole(item, length, &value) || value < low || value > high) return false;
        set[value] = true;
        item += length;
        if (*item == '\0') return true;
    }
}

bool ParseSeconds(const char* text, uint32_t* ms) {
    const size_t whole = std::strcspn(text, ".");
    long seconds;
    if (!ParseWhole(text, whole, &seconds) || seconds > 4294967) return false;
    long fraction = 0;
    if (text[whole] == '.') {
        const char* digits = text + whole + 1;
        const size_t count = std::strlen(digits);
        if (count == 0 || count > 3 || !ParseWhole(digits, count, &fraction)) return false;
        for (size_t i = count; i < 3; i++) fraction *= 10;
    }
    const uint64_t total = static_cast<uint64_t>(seconds) * 1000 + static_cast<uint64_t>(fraction);
    if (total >= FILTER_NO_END) return false;
    *ms = static_cast<uint32_t>(total);
    return true;
}

bool ParseWindowEnd(const char* text, uint32_t* ms, uint32_t* day) {
    *day = FILTER_NO_DAY;
    if (std::strchr(text, ':') != nullptr) return ParseTimeOfDay(text, day);
    return ParseSeconds(text, ms);
}

void ResolveTimesOfDay(DumpFilter* filter, uint32_t startSeconds) {
    // Placed after the start, an end may fall on the next day: "--from 23:59
    // --to 00:01" crosses midnight.  A start that is not known cannot place a
    // time of day: the window is then empty rather than the wrong stretch.
    const auto place = [startSeconds](uint32_t day, int64_t widen, uint32_t unknown) {
        const uint32_t at = TimeOfDayAfter(startSeconds, day);
        if (at == UINT32_MAX) return unknown;
        const int64_t ms = static_cast<int64_t>(at) + widen;
        if (ms < 0) return uint32_t{0};
        return ms >= FILTER_NO_END ? FILTER_NO_END - 1 : static_cast<uint32_t>(ms);
    };
    const int64_t around = filter->aroundMs;
    if (filter->fromDay != FILTER_NO_DAY)
        filter->fromMs = place(filter->fromDay, -around, FILTER_NO_END);
    if (filter->toDay != FILTER_NO_DAY) filter->toMs = place(filter->toDay, around, 0);
}

bool FilterTime(const DumpFilter& filter, uint32_t timeMs) {
    return timeMs >= filter.fromMs && timeMs <= filter.toMs;
}

bool FilterSpan(const DumpFilter& filter, uint32_t fromMs, uint32_t toMs) {
    return toMs >= filter.fromMs && fromMs <= filter.toMs;
}

bool FilterCommand(const DumpFilter& filter, uint32_t timeMs, const MmDecoded& command) {
    if (!FilterTime(filter, timeMs)) return false;
    if (!filter.locoList && !filter.accessoryList) return true;
    if (command.kind == MM_KIND_LOCO) return filter.locoList && filter.loco[command.address];
    if (command.kind == MM_KIND_ACCESSORY)
        return filter.accessoryList && command.accessory > 0 &&
               command.accessory < FILTER_ACCESSORIES && filter.accessory[command.accessory];
    return false;
}
