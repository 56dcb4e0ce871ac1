// The key decoder; see key_decoder.h.
#include "platform/linux/key_decoder.h"

namespace {

constexpr int SEQUENCE_GAP_MS = 50;  // longest pause within one escape sequence
constexpr int MAX_SEQUENCE = 32;     // longer "sequences" are cut off
constexpr int MAX_KEY_NUMBER = 999;  // ESC [ n ~ numbers only go up to 24
constexpr BYTE ESC = 0x1B;
constexpr BYTE EXTENDED = 0x00;       // function keys, Alt+key
constexpr BYTE EXTENDED_GREY = 0xE0;  // the cursor block: arrows, Home, Insert, ...

using Key = DecodedKey;

// The next byte of a key already begun: the pushed-back one, or one from
// the source if it comes within the gap.
KeyByte Next(KeyDecoder& decoder, BYTE* byte) {
    if (decoder.pushedBack >= 0) {
        *byte = static_cast<BYTE>(decoder.pushedBack);
        decoder.pushedBack = -1;
        return KeyByte::Byte;
    }
    return decoder.source.read(decoder.source.context, SEQUENCE_GAP_MS, byte);
}

// PC scan codes of the keys that terminals send as sequences.
constexpr BYTE SCAN_UP = 0x48, SCAN_DOWN = 0x50, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D;
constexpr BYTE SCAN_HOME = 0x47, SCAN_END = 0x4F, SCAN_PAGE_UP = 0x49, SCAN_PAGE_DOWN = 0x51;
constexpr BYTE SCAN_INSERT = 0x52, SCAN_DELETE = 0x53, SCAN_BACKTAB = 0x0F;
constexpr BYTE SCAN_F1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr BYTE SCAN_F11 = 0x85, SCAN_F12 = 0x86;

Key Grey(BYTE scan) {
    return {EXTENDED_GREY, scan};
}
Key Function(int number) {
    if (number == 11) return {EXTENDED, SCAN_F11};
    if (number == 12) return {EXTENDED, SCAN_F12};
    return {EXTENDED, static_cast<BYTE>(SCAN_F1 + number - 1)};
}
const Key unknownKey = {EXTENDED, 0};

// The scan code Alt+key reports: the key's position on a PC keyboard.
BYTE AltScan(BYTE c) {
    static const char rows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const BYTE rowStart[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c = static_cast<BYTE>(c - 'A' + 'a');
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; rows[row][i] != 0; ++i) {
            if (rows[row][i] == c) return static_cast<BYTE>(rowStart[row] + i);
        }
    }
    if (c >= '1' && c <= '9') return static_cast<BYTE>(0x78 + c - '1');  // Alt+1..Alt+9
    if (c == '0') return 0x81;
    return 0;
}

// Cursor keys and F1..F4 by the final byte of ESC [ ... or ESC O ...
Key KeyOfFinal(BYTE final) {
    switch (final) {
        case 'A':
            return Grey(SCAN_UP);
        case 'B':
            return Grey(SCAN_DOWN);
        case 'C':
            return Grey(SCAN_RIGHT);
        case 'D':
            return Grey(SCAN_LEFT);
        case 'H':
            return Grey(SCAN_HOME);
        case 'F':
            return Grey(SCAN_END);
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return Function(final - 'P' + 1);
        case 'Z':
            return {EXTENDED, SCAN_BACKTAB};
        default:
            return unknownKey;
    }
}

// ESC [ n ~ : the editing block and F5..F12 by number (VT220 numbering).
Key KeyOfNumber(int n) {
    switch (n) {
        case 1:
        case 7:
            return Grey(SCAN_HOME);
        case 2:
            return Grey(SCAN_INSERT);
        case 3:
            return Grey(SCAN_DELETE);
        case 4:
        case 8:
            return Grey(SCAN_END);
        case 5:
            return Grey(SCAN_PAGE_UP);
        case 6:
            return Grey(SCAN_PAGE_DOWN);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return Function(n - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return Function(n - 11);
        case 23:
        case 24:
            return Function(n - 12);
        default:
            return unknownKey;
    }
}

// The rest of ESC [ ...: parameter and intermediate bytes up to a final
// byte.  A byte that cannot belong to a sequence ends it and is kept for
// the next key.
Key ReadCsi(KeyDecoder& decoder) {
    BYTE byte;
    KeyByte got = Next(decoder, &byte);
    if (got != KeyByte::Byte) return {EXTENDED, 0x1A};  // ESC [ alone: Alt+[
    if (byte == '[') {                                  // the Linux console's F1..F5: ESC [ [ A..E
        if (Next(decoder, &byte) != KeyByte::Byte) return unknownKey;
        return byte >= 'A' && byte <= 'E' ? Function(byte - 'A' + 1) : unknownKey;
    }
    int number = 0;
    bool firstNumber = true;
    for (int length = 1;; ++length) {
        if (byte >= 0x40 && byte <= 0x7E) {
            return byte == '~' ? KeyOfNumber(number) : KeyOfFinal(byte);
        }
        if (byte < 0x20 || byte > 0x3F || length >= MAX_SEQUENCE) {
            if (byte < 0x20 || byte > 0x7E) decoder.pushedBack = byte;
            return unknownKey;
        }
        // No key has a number above 24: beyond MAX_KEY_NUMBER the digits no
        // longer count, so a long run of them cannot overflow the number.
        if (byte >= '0' && byte <= '9' && firstNumber && number <= MAX_KEY_NUMBER) {
            number = number * 10 + (byte - '0');
        }
        if (byte == ';') firstNumber = false;  // modifiers (Shift, Ctrl) change no scan code here
        if (Next(decoder, &byte) != KeyByte::Byte) return unknownKey;
    }
}

// The rest of ESC O x.
Key ReadSs3(KeyDecoder& decoder) {
    BYTE byte;
    if (Next(decoder, &byte) != KeyByte::Byte) return {EXTENDED, AltScan('o')};
    if (byte < 0x40 || byte > 0x7E) {
        decoder.pushedBack = byte;
        return {EXTENDED, AltScan('o')};
    }
    return KeyOfFinal(byte);
}

// A UTF-8 lead byte's continuation bytes, read with the lead as one key;
// the character code is the Latin-1 value where there is one.
Key ReadUtf8(KeyDecoder& decoder, BYTE lead) {
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    unsigned codePoint = lead & (0x3F >> more);
    int taken = 0;
    for (; taken < more; ++taken) {
        BYTE byte;
        KeyByte got = Next(decoder, &byte);
        if (got != KeyByte::Byte) break;
        if ((byte & 0xC0) != 0x80) {
            decoder.pushedBack = byte;
            break;
        }
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (more == 0 || taken < more) return {lead, 0};  // not UTF-8 after all: the byte itself
    return {static_cast<BYTE>(codePoint <= 0xFF ? codePoint : '?'), 0};
}

// What follows an ESC, or nothing (the Esc key itself).
Key ReadAfterEscape(KeyDecoder& decoder) {
    BYTE byte;
    if (Next(decoder, &byte) != KeyByte::Byte) return {ESC, 1};  // Esc: scan code 1
    if (byte == '[') return ReadCsi(decoder);
    if (byte == 'O') return ReadSs3(decoder);
    if (byte == ESC) {
        // Alt with a key that sends a sequence itself (ESC ESC [ A), or Alt+Esc.
        BYTE next;
        if (Next(decoder, &next) == KeyByte::Byte) {
            if (next == '[') return ReadCsi(decoder);
            if (next == 'O') return ReadSs3(decoder);
            decoder.pushedBack = next;
        }
        return {EXTENDED, 0x01};
    }
    if (byte >= 0xC0) ReadUtf8(decoder, byte);  // Alt with a non-ASCII letter
    return {EXTENDED, AltScan(byte)};
}

}  // namespace

bool DecodeNextKey(KeyDecoder& decoder, DecodedKey* key) {
    BYTE byte;
    if (decoder.pushedBack >= 0) {
        byte = static_cast<BYTE>(decoder.pushedBack);
        decoder.pushedBack = -1;
    } else if (decoder.source.read(decoder.source.context, -1, &byte) != KeyByte::Byte) {
        return false;
    }
    if (byte == ESC && !decoder.escapeSequences) {
        *key = Key{ESC, 1};
        return true;
    }
    *key = byte == ESC    ? ReadAfterEscape(decoder)
           : byte >= 0xC0 ? ReadUtf8(decoder, byte)
                          : Key{byte, 0};
    return true;
}
