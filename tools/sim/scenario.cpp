// Parsing scenario text into steps; see scenario.h.
//
// A line is cut into at most SIM_MAX_WORDS words and read left to right; a
// line that fails leaves the scenario as it was before that line.
#include "tools/sim/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const SimDefaultScenario =
    "# a shunting engine, two trains and a few turnouts\n"
    "loco 1 mm2 speed 0 forward f0 on\n"
    "loco 34 mm2 speed 7 forward f0 on\n"
    "loco 12 mm1 speed 3\n"
    "loco 83 mm2 speed 2 reverse\n"
    "pause 400ms\n"
    "accessory 5 green on\n"
    "pause 100ms\n"
    "accessory 5 green off\n"
    "loco 34 f1 on\n"
    "pause 600ms\n"
    "loco 12 change\n"
    "accessory 6 red on\n"
    "pause 100ms\n"
    "accessory 6 red off\n"
    "loco 34 speed 10\n"
    "pause 800ms\n"
    "loco 1 speed 4 reverse f2 on\n"
    "loco 83 speed 0 f0 on\n"
    "pause 800ms\n"
    "loco 34 speed 4 f1 off\n"
    "accessory decoder 2 output 1 on\n"
    "pause 100ms\n"
    "accessory decoder 2 output 1 off\n"
    "pause 800ms\n"
    "loco 12 speed 0\n"
    "loco 1 speed 0 f2 off\n";

namespace {

constexpr int SIM_MAX_WORDS = 32;
constexpr int SIM_MAX_LINE = 512;
constexpr long long SIM_MAX_TIME_US = 3600LL * 1000000;

struct Words {
    char buffer[SIM_MAX_LINE];
    const char* word[SIM_MAX_WORDS];
    int count;
};

// Splits at blanks and drops a '#' comment; false when the line has too many words.
bool SplitWords(const char* begin, size_t length, Words* words) {
    if (length >= sizeof words->buffer) length = sizeof words->buffer - 1;
    std::memcpy(words->buffer, begin, length);
    words->buffer[length] = '\0';
    words->count = 0;
    for (char* word = std::strtok(words->buffer, " \t\r"); word;
         word = std::strtok(nullptr, " \t\r")) {
        if (words->count == SIM_MAX_WORDS) return false;
        words->word[words->count++] = word;
    }
    return true;
}

bool ParseInt(const char* text, int low, int high, int* value) {
    char* end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

// "on" -> 1, "off" -> 0, anything else -1.
int OnOff(const char* word) {
    if (!word) return -1;
    if (std::strcmp(word, "on") == 0) return 1;
    if (std::strcmp(word, "off") == 0) return 0;
    return -1;
}

bool Fail(char* error, size_t size, const char* format, const char* word) {
    std::snprintf(error, size, format, word);
    return false;
}

bool ParseLoco(const Words& w, SimScenario* scenario, SimStep* step, char* error, size_t size) {
    SimLocoChange& loco = step->loco;
    loco = {};
    loco.speed = loco.direction = loco.f0 = SIM_UNCHANGED;
    for (int& f : loco.functions) f = SIM_UNCHANGED;
    if (w.count < 2 || !ParseInt(w.word[1], 0, MM_ADDRESS_COUNT - 1, &loco.address))
        return Fail(error, size, "loco needs an address 0..255%s", "");

    int i = 2;
    while (i < w.count) {
        const char* word = w.word[i++];
        const char* next = i < w.count ? w.word[i] : nullptr;
        if (std::strcmp(word, "mm1") == 0 || std::strcmp(word, "mm2") == 0) {
            loco.format = word[2] == '1' ? MM_FORMAT_MM1 : MM_FORMAT_MM2;
            loco.formatNamed = true;
        } else if (std::strcmp(word, "speed") == 0) {
            if (!next || !ParseInt(next, 0, 14, &loco.speed))
                return Fail(error, size, "speed needs a step 0..14%s", "");
            i++;
        } else if (std::strcmp(word, "forward") == 0 || std::strcmp(word, "reverse") == 0) {
            loco.direction = word[0] == 'f' ? MM_FORWARD : MM_REVERSE;
        } else if (std::strcmp(word, "change") == 0) {
            loco.change = true;
        } else if (word[0] == 'f' && word[1] >= '0' && word[1] <= '4' && word[2] == '\0') {
            const int state = OnOff(next);
            if (state < 0) return Fail(error, size, "%s needs on or off", word);
            i++;
            if (word[1] == '0')
                loco.f0 = state;
            else
                loco.functions[word[1] - '1'] = state;
        } else {
            return Fail(error, size, "unexpected '%s' in a loco command", word);
        }
    }
    if (loco.change && loco.direction != SIM_UNCHANGED)
        return Fail(error, size, "change and a direction on one line%s", "");

    const signed char known = scenario->formats[loco.address];
    if (!loco.formatNamed) loco.format = known >= 0 ? static_cast<MmFormat>(known) : MM_FORMAT_MM2;
    if (loco.format == MM_FORMAT_MM1) {
        for (int f : loco.functions)
            if (f != SIM_UNCHANGED) return Fail(error, size, "f1..f4 need mm2%s", "");
    }
    return true;
}

bool ParseAccessory(const Words& w, SimStep* step, char* error, size_t size) {
    int last;  // the index of the optional on/off
    if (w.count >= 5 && std::strcmp(w.word[1], "decoder") == 0) {
        if (!ParseInt(w.word[2], 0, MM_ADDRESS_COUNT - 1, &step->accessory.decoder))
            return Fail(error, size, "decoder needs an address 0..255%s", "");
        if (std::strcmp(w.word[3], "output") != 0 ||
            !ParseInt(w.word[4], 0, 7, &step->accessory.output))
            return Fail(error, size, "decoder needs 'output 0..7'%s", "");
        last = 5;
    } else {
        int number;
        if (w.count < 3 || !ParseInt(w.word[1], 1, 4 * (MM_ADDRESS_COUNT - 1), &number))
            return Fail(error, size, "accessory needs a number 1..1020 and red or green%s", "");
        const bool green = std::strcmp(w.word[2], "green") == 0;
        if (!green && std::strcmp(w.word[2], "red") != 0)
            return Fail(error, size, "accessory needs red or green, not '%s'", w.word[2]);
        MmAccessoryByNumber(number, green, true, &step->accessory);
        last = 3;
    }
    step->accessory.on = true;
    if (w.count > last) {
        const int state = OnOff(w.word[last]);
        if (state < 0 || w.count > last + 1)
            return Fail(error, size, "unexpected '%s' in an accessory command", w.word[last]);
        step->accessory.on = state == 1;
    }
    return true;
}

// One command into steps appended to the scenario; false with `error` set.
bool AddLine(SimScenario* scenario, const Words& w, int line, char* error, size_t size) {
    if (w.count == 0) return true;
    const char* command = w.word[0];
    if (scenario->count == SIM_MAX_STEPS) return Fail(error, size, "more than %s steps", "4096");
    SimStep* step = &scenario->steps[scenario->count];
    *step = {};
    step->line = line;

    if (std::strcmp(command, "loco") == 0) {
        step->kind = SIM_STEP_LOCO;
        if (!ParseLoco(w, scenario, step, error, size)) return false;
        scenario->formats[step->loco.address] = static_cast<signed char>(step->loco.format);
    } else if (std::strcmp(command, "accessory") == 0) {
        step->kind = SIM_STEP_ACCESSORY;
        if (!ParseAccessory(w, step, error, size)) return false;
    } else if (std::strcmp(command, "pause") == 0 || std::strcmp(command, "silence") == 0) {
        step->kind = command[0] == 'p' ? SIM_STEP_PAUSE : SIM_STEP_SILENCE;
        if (w.count != 2 || !SimParseTime(w.word[1], 1000, &step->timeUs))
            return Fail(error, size, "%s needs one time such as 50ms", command);
    } else if (std::strcmp(command, "stop") == 0) {
        step->kind = SIM_STEP_STOP;
        if (w.count != 1) return Fail(error, size, "unexpected '%s' after stop", w.word[1]);
    } else if (std::strcmp(command, "repeat") == 0) {
        int times;
        if (w.count != 2 || !ParseInt(w.word[1], 0, SIM_MAX_STEPS, &times))
            return Fail(error, size, "repeat needs a count 0..4096%s", "");
        const int block = scenario->count - scenario->blockStart;
        if (static_cast<long long>(block) * times > SIM_MAX_STEPS - scenario->count)
            return Fail(error, size, "repeat makes more than %s steps", "4096");
        for (int t = 0; t < times; t++) {
            std::memcpy(&scenario->steps[scenario->count], &scenario->steps[scenario->blockStart],
                        block * sizeof(SimStep));
            scenario->count += block;
        }
        scenario->blockStart = scenario->count;
        return true;
    } else {
        return Fail(error, size, "unknown command '%s'", command);
    }
    scenario->count++;
    return true;
}

}  // namespace

void SimScenarioInit(SimScenario* scenario) {
    scenario->count = 0;
    scenario->blockStart = 0;
    std::memset(scenario->formats, -1, sizeof scenario->formats);
}

bool SimScenarioAddText(SimScenario* scenario, const char* text, const char* source, char* error,
                        size_t errorSize) {
    int line = 1;
    const char* p = text;
    while (*p) {
        // A comment runs to the end of its line, ';' and all; only the
        // text before it is split into commands.
        const size_t lineLength = std::strcspn(p, "\n");
        const void* hash = std::memchr(p, '#', lineLength);
        const size_t code =
            hash ? static_cast<size_t>(static_cast<const char*>(hash) - p) : lineLength;
        size_t length = std::strcspn(p, ";");
        if (length > code) length = code;
        char reason[160];
        Words words;
        if (length >= SIM_MAX_LINE) {
            std::snprintf(error, errorSize, "%s:%d: line longer than %d characters", source, line,
                          SIM_MAX_LINE - 1);
            return false;
        }
        if (!SplitWords(p, length, &words)) {
            std::snprintf(error, errorSize, "%s:%d: more than %d words", source, line,
                          SIM_MAX_WORDS);
            return false;
        }
        if (!AddLine(scenario, words, line, reason, sizeof reason)) {
            std::snprintf(error, errorSize, "%s:%d: %s", source, line, reason);
            return false;
        }
        if (length < code) {  // a ';': the next command on the same line
            p += length + 1;
            continue;
        }
        p += lineLength;
        if (*p == '\n') {
            line++;
            p++;
        }
    }
    return true;
}

bool SimScenarioAddFile(SimScenario* scenario, const char* bytes, size_t size, const char* source,
                        char* error, size_t errorSize) {
    // The lines before a NUL byte first: an error there comes first.
    if (!SimScenarioAddText(scenario, bytes, source, error, errorSize)) return false;
    const void* nul = std::memchr(bytes, '\0', size);
    if (nul == nullptr) return true;
    int line = 1;
    for (const char* p = bytes; p < nul; p++) line += *p == '\n';
    std::snprintf(error, errorSize, "%s:%d: a NUL byte: not a text file", source, line);
    return false;
}

bool SimParseTime(const char* text, long long defaultUnitUs, long long* timeUs) {
    char* end;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || !std::isfinite(value) || value < 0) return false;
    long long unit;
    if (*end == '\0')
        unit = defaultUnitUs;
    else if (std::strcmp(end, "ms") == 0)
        unit = 1000;
    else if (std::strcmp(end, "s") == 0)
        unit = 1000000;
    else if (std::strcmp(end, "us") == 0)
        unit = 1;
    else
        return false;
    const double us = value * static_cast<double>(unit);
    if (us > static_cast<double>(SIM_MAX_TIME_US)) return false;
    *timeUs = std::llround(us);
    return true;
}
