// The output buffer of pelitrax-dump; see dump_output.h.
#include "tools/dump/dump_output.h"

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

void PutUnsigned(DumpOutput* out, uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; i++) PutChar(out, ' ');
    while (n > 0) PutChar(out, digits[--n]);
}

void PutPadded(DumpOutput* out, const char* text, int width) {
    const size_t length = std::strlen(text);
    Put(out, text, length);
    for (int i = static_cast<int>(length); i < width; i++) PutChar(out, ' ');
}

void PutHex(DumpOutput* out, const uint8_t* chars, size_t count, bool spaced) {
    static const char DIGITS[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; i++) {
        if (spaced && i > 0) PutChar(out, ' ');
        PutChar(out, DIGITS[chars[i] >> 4]);
        PutChar(out, DIGITS[chars[i] & 15]);
    }
}

void PutSeconds(DumpOutput* out, uint32_t ms, int width) {
    PutUnsigned(out, ms / 1000, width);
    PutChar(out, '.');
    const unsigned frac = ms % 1000;
    PutChar(out, static_cast<char>('0' + frac / 100));
    PutChar(out, static_cast<char>('0' + frac / 10 % 10));
    PutChar(out, static_cast<char>('0' + frac % 10));
}
