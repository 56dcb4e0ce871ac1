// The output of pelitrax-dump: one fixed buffer that lines are appended to
// and that is written to a file descriptor with write(2) when nearly full.
//
// Lines are built with a handful of append helpers instead of printf: at
// full line rate a day of trace is 20 million records, and the formatting
// is what costs once reading and decoding are table look-ups.  Nothing is
// allocated per line.
//
//   StartOutput   empty buffer writing to `fd` (-1: format, throw away)
//   FlushOutput   write what is buffered; a stop request ends a blocked write
//   Put, PutChar, PutUnsigned, PutPadded, PutHex, PutSeconds   append
//   LineDone      end a line, flush when the buffer is nearly full
//   PutBlock      append a text of any length that ends in whole lines (rare lines)
//   AppendLiteral, AppendUnsigned, AppendSeconds, AppendHex   the same
//                 through a cursor, for the lines written per packet
//
// The cursor: `char* p = out->data + out->used`, the line built with
// p = Append...(p, ...), then `out->used = p - out->data`.  A store through
// a char pointer may change any object as far as the compiler knows, so
// each Put loads and stores `used` again; a line of a dozen pieces built
// through a cursor does that once.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/dump/decode/wall_time.h"

constexpr size_t OUT_BUFFER = 1 << 16;
constexpr size_t OUT_LINE_MAX = 512;  // longest line: a JSON object with its raw hex

struct DumpOutput {
    int fd;
    bool failed;   // a write failed; `error` holds errno
    bool stopped;  // a stop request ended a write that could not go on
    int error;
    // Set by a signal handler: a write blocked on a full pipe gives up.
    const volatile sig_atomic_t* stop;
    StampClock clock;  // how the lines write their stamps (`--time wall`)
    size_t used;
    char data[OUT_BUFFER];
};

void StartOutput(DumpOutput* out, int fd, const volatile sig_atomic_t* stop);
void FlushOutput(DumpOutput* out);

inline void Put(DumpOutput* out, const char* text, size_t length) {
    std::memcpy(out->data + out->used, text, length);
    out->used += length;
}

inline void Put(DumpOutput* out, const char* text) {
    Put(out, text, std::strlen(text));
}

inline void PutChar(DumpOutput* out, char c) {
    out->data[out->used++] = c;
}

// A string literal, without its terminating zero.
template <size_t N>
inline char* AppendLiteral(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// Decimal, right-aligned in `width` characters.
char* AppendUnsigned(char* p, uint64_t value, int width = 0);
// "   12.345": seconds and milliseconds of a stamp, the seconds in `width`.
char* AppendSeconds(char* p, uint32_t ms, int width);
// Hex digits of `count` bytes, with a space between them when `spaced`.
char* AppendHex(char* p, const uint8_t* chars, size_t count, bool spaced);

// Decimal, right-aligned in `width` characters.
void PutUnsigned(DumpOutput* out, uint64_t value, int width = 0);
// Text padded with spaces to `width`.
void PutPadded(DumpOutput* out, const char* text, int width);
// Hex digits of `count` bytes, with a space between them when `spaced`.
void PutHex(DumpOutput* out, const uint8_t* chars, size_t count, bool spaced);
// "   12.345": seconds and milliseconds of a stamp, the seconds in `width`.
void PutSeconds(DumpOutput* out, uint32_t ms, int width);
// A line's stamp by the output's clock: "   12.345" or "14:03:12.345".
void PutStamp(DumpOutput* out, uint32_t ms);
// JSON: "t":12345, with `--time wall` followed by ,"time":"2027-01-03T14:03:12.345".
void PutJsonStamp(DumpOutput* out, uint32_t ms);
// CSV's t column: 12345, or the time of day in ISO form.
void PutCsvStamp(DumpOutput* out, uint32_t ms);

inline void LineDone(DumpOutput* out) {
    PutChar(out, '\n');
    if (out->used > OUT_BUFFER - OUT_LINE_MAX) FlushOutput(out);
}

// At most OUT_BUFFER - OUT_LINE_MAX bytes.
inline void PutBlock(DumpOutput* out, const char* text, size_t length) {
    if (out->used + length > OUT_BUFFER) FlushOutput(out);
    Put(out, text, length);
    if (out->used > OUT_BUFFER - OUT_LINE_MAX) FlushOutput(out);
}
