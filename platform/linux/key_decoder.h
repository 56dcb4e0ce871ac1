// The key decoder: bytes of a terminal's input in, PC key codes out.
//
// Arrow and function keys send escape sequences (Up: ESC [ A, F1: ESC O P,
// F5: ESC [ 1 5 ~, Alt+key: ESC and the key).  A terminal sends the bytes of
// one sequence together, while a person's next key comes far later than
// 50 ms, so an ESC followed within 50 ms by more bytes starts a sequence,
// which is read whole and reported as one extended key with the PC
// keyboard's character code (0xE0 for the cursor block, 0x00 for function
// and Alt keys) and scan code.  An ESC with nothing after it, or at the end
// of input, is the Esc key (code 0x1B, scan code 1).  A UTF-8 character is
// one key too (from a pipe or a file, where no key sends a sequence, an
// ESC is the Esc key at once).  A byte that ends a sequence without belonging to it is kept
// for the next key.
//
// The decoder knows no clock and no device: it asks its byte source for the
// next byte within a time-out, and the source answers with a byte, the
// time-out, or the end of input.  The keyboard service feeds it from
// standard input; a test feeds it a script on its own clock.
#pragma once

#include "platform/osservices.h"

enum class KeyByte { Byte, Timeout, End };

struct ByteSource {
    // One byte within `timeoutMs` milliseconds (-1: however long it takes).
    KeyByte (*read)(void* context, int timeoutMs, BYTE* byte);
    void* context;
};

struct KeyDecoder {
    ByteSource source;
    int pushedBack;  // a byte read past the end of a sequence, -1: none
    // Whether an ESC may begin a sequence: only a terminal sends them.
    // From a pipe or a file every ESC is the Esc key at once.
    bool escapeSequences;
};

struct DecodedKey {
    BYTE chChar;
    BYTE chScan;
};

// Reads one whole key; false when the input ended before a key began.
bool DecodeNextKey(KeyDecoder& decoder, DecodedKey* key);
