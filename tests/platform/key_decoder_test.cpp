// The key decoder in-process, fed from a script of bytes on its own clock:
// every sequence becomes one key, and the 50 ms rule tells an Esc key from
// the start of a sequence without any real waiting.
#include "platform/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A byte and how long after the one before it arrives.
struct Timed {
    BYTE byte;
    int afterMs;
};

// The script's clock advances by each wait the decoder makes: a byte that
// is due within the time-out arrives, otherwise the time-out passes.
struct Script {
    std::vector<Timed> bytes;
    bool endsAfter = true;  // false: the input stays open after the last byte
    size_t next = 0;
    long now = 0;
    long due = 0;  // arrival of bytes[next]
};

KeyByte ReadScripted(void* context, int timeoutMs, BYTE* byte) {
    Script& script = *static_cast<Script*>(context);
    if (script.next == script.bytes.size()) {
        if (script.endsAfter) return KeyByte::End;
        script.now += timeoutMs;
        return KeyByte::Timeout;
    }
    long due = script.due + script.bytes[script.next].afterMs;
    if (timeoutMs >= 0 && due > script.now + timeoutMs) {
        script.now += timeoutMs;
        return KeyByte::Timeout;
    }
    script.now = due > script.now ? due : script.now;
    script.due = due;
    *byte = script.bytes[script.next++].byte;
    return KeyByte::Byte;
}

// The keys of a script (at most `limit`), as "cc/ss" in hex; `sequences`
// false decodes as from a pipe.  `endedAt` gets the script's clock after.
std::vector<std::string> Keys(Script script, bool sequences = true, size_t limit = 64,
                              long* endedAt = nullptr) {
    KeyDecoder decoder = {{ReadScripted, &script}, -1, sequences};
    std::vector<std::string> keys;
    DecodedKey key;
    while (keys.size() < limit && DecodeNextKey(decoder, &key)) {
        char text[8];
        std::snprintf(text, sizeof text, "%02x/%02x", key.chChar, key.chScan);
        keys.push_back(text);
    }
    if (endedAt != nullptr) *endedAt = script.now;
    return keys;
}

// Bytes typed as one burst (as a terminal sends a sequence).
Script Burst(const std::string& bytes) {
    Script script;
    for (char c : bytes) script.bytes.push_back({static_cast<BYTE>(c), 0});
    return script;
}

struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> keys;
};

TEST(KeyDecoder, EachSequenceOfABurstIsOneKey) {
    const Row rows[] = {
        {"Up", "\x1b[A", {"e0/48"}},
        {"Up in application mode", "\x1bOA", {"e0/48"}},
        {"Ctrl+Right, the modifier ignored", "\x1b[1;5C", {"e0/4d"}},
        {"Delete", "\x1b[3~", {"e0/53"}},
        {"F5", "\x1b[15~", {"00/3f"}},
        {"F12", "\x1b[24~", {"00/86"}},
        {"F1 on the Linux console", "\x1b[[A", {"00/3b"}},
        {"Alt+a",
         "\x1b"
         "a",
         {"00/1e"}},
        {"Alt+Up, rxvt style", "\x1b\x1b[A", {"e0/48"}},
        {"an unknown number", "\x1b[99~", {"00/00"}},
        {"a number beyond any int", "\x1b[99999999999~x", {"00/00", "78/00"}},
        {"a number that wraps to Insert's 2", "\x1b[4294967298~", {"00/00"}},
        {"a control byte ends a sequence and is the next key", "\x1b[1\x03", {"00/00", "03/00"}},
        {"a UTF-8 letter", "\xc3\xa4", {"e4/00"}},
        {"a broken UTF-8 letter: the lead byte, then the other", "\xc3x", {"c3/00", "78/00"}},
        {"Esc at the end of input", "a\x1b", {"61/00", "1b/01"}},
    };
    for (const Row& row : rows) EXPECT_EQ(Keys(Burst(row.bytes)), row.keys) << row.what;
}

// An ESC is the Esc key unless more bytes follow within 50 ms.
TEST(KeyDecoder, TheGapAfterAnEscDecides) {
    struct Case {
        int gapMs;
        std::vector<std::string> keys;
    } cases[] = {
        {0, {"e0/48"}},
        {50, {"e0/48"}},
        {51, {"1b/01", "5b/00", "41/00"}},
        {400, {"1b/01", "5b/00", "41/00"}},
    };
    for (const Case& c : cases) {
        Script script;
        script.bytes = {{0x1b, 0}, {'[', c.gapMs}, {'A', 0}};
        EXPECT_EQ(Keys(script), c.keys) << c.gapMs << " ms";
    }
    // With the input still open, a lone ESC is Esc once the gap has passed.
    Script open = Burst("\x1b");
    open.endsAfter = false;
    KeyDecoder decoder = {{ReadScripted, &open}, -1, true};
    DecodedKey key;
    ASSERT_TRUE(DecodeNextKey(decoder, &key));
    EXPECT_EQ(key.chChar, 0x1b);
    EXPECT_EQ(key.chScan, 1);
    EXPECT_EQ(open.now, 50);
}

// From a pipe or a file (no sequences) every ESC is the Esc key at once,
// whatever follows it and however soon.
TEST(KeyDecoder, WithoutSequencesEveryEscIsEsc) {
    Script script = Burst("\x1b\n\x1b[A\x1b\x1b");
    script.endsAfter = false;  // a wait for more after the last ESC would show in `now`
    long endedAt = -1;
    EXPECT_EQ(
        Keys(script, false, 7, &endedAt),
        (std::vector<std::string>{"1b/01", "0a/00", "1b/01", "5b/00", "41/00", "1b/01", "1b/01"}));
    EXPECT_EQ(endedAt, 0) << "no byte was waited for after an ESC";
}

TEST(KeyDecoder, EndOfInputBeforeAKeyIsNoKey) {
    EXPECT_TRUE(Keys(Burst("")).empty());
}

}  // namespace
