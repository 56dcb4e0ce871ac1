// The command filters of pelitrax-dump; see dump_filter.h.
#include "tools/dump/views/dump_filter.h"

#include <cstring>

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
