// The output buffer of pelitrax-dump; see dump_output.h.
#include "tools/dump/views/dump_output.h"

#include <cerrno>

#include "tools/common/fd_io.h"

void StartOutput(DumpOutput* out, int fd, const volatile sig_atomic_t* stop) {
    out->fd = fd;
    out->failed = out->stopped = false;
    out->error = 0;
    out->stop = stop;
    out->used = 0;
}

void FlushOutput(DumpOutput* out) {
    size_t done = 0;
    // A reader that stopped reading must not keep a stop request from
    // ending the run (the handler is installed without SA_RESTART, so the
    // blocked write returns).
    if (out->used > 0 && out->fd >= 0 && !out->failed && !out->stopped) {
        switch (FdWrite(out->fd, out->data, out->used, &done, out->stop)) {
            case FD_WRITE_DONE:
                break;
            case FD_WRITE_STOPPED:
                out->stopped = true;
                break;
            case FD_WRITE_WOULD_BLOCK:
            case FD_WRITE_FAILED:
                out->failed = true;
                out->error = errno;
                break;
        }
    }
    out->used = 0;
}

char* AppendUnsigned(char* p, uint64_t value, int width) {
    int digits = 1;
    for (uint64_t rest = value; rest >= 10; rest /= 10) digits++;
    for (int i = digits; i < width; i++) *p++ = ' ';
    char* const end = p + digits;
    for (char* d = end; d > p; value /= 10) *--d = static_cast<char>('0' + value % 10);
    return end;
}

char* AppendSeconds(char* p, uint32_t ms, int width) {
    p = AppendUnsigned(p, ms / 1000, width);
    const unsigned frac = ms % 1000;
    p[0] = '.';
    p[1] = static_cast<char>('0' + frac / 100);
    p[2] = static_cast<char>('0' + frac / 10 % 10);
    p[3] = static_cast<char>('0' + frac % 10);
    return p + 4;
}

char* AppendHex(char* p, const uint8_t* chars, size_t count, bool spaced) {
    static const char DIGITS[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; i++) {
        if (spaced && i > 0) *p++ = ' ';
        *p++ = DIGITS[chars[i] >> 4];
        *p++ = DIGITS[chars[i] & 15];
    }
    return p;
}

void PutUnsigned(DumpOutput* out, uint64_t value, int width) {
    out->used =
        static_cast<size_t>(AppendUnsigned(out->data + out->used, value, width) - out->data);
}

void PutPadded(DumpOutput* out, const char* text, int width) {
    const size_t length = std::strlen(text);
    Put(out, text, length);
    for (int i = static_cast<int>(length); i < width; i++) PutChar(out, ' ');
}

void PutHex(DumpOutput* out, const uint8_t* chars, size_t count, bool spaced) {
    out->used =
        static_cast<size_t>(AppendHex(out->data + out->used, chars, count, spaced) - out->data);
}

void PutSeconds(DumpOutput* out, uint32_t ms, int width) {
    out->used = static_cast<size_t>(AppendSeconds(out->data + out->used, ms, width) - out->data);
}

void PutStamp(DumpOutput* out, uint32_t ms) {
    if (!out->clock.wall) return PutSeconds(out, ms, 5);
    char text[STAMP_TEXT];
    Put(out, text, FormatStamp(out->clock, ms, STAMP_COLUMN, text));
}

void PutJsonStamp(DumpOutput* out, uint32_t ms) {
    Put(out, "\"t\":");
    PutUnsigned(out, ms);
    if (!out->clock.wall) return;
    char text[STAMP_TEXT];
    Put(out, ",\"time\":\"");
    Put(out, text, FormatStamp(out->clock, ms, STAMP_ISO, text));
    PutChar(out, '"');
}

void PutCsvStamp(DumpOutput* out, uint32_t ms) {
    if (!out->clock.wall) return PutUnsigned(out, ms);
    char text[STAMP_TEXT];
    Put(out, text, FormatStamp(out->clock, ms, STAMP_ISO, text));
}
