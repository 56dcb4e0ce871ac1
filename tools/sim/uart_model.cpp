// The receiving UART; see uart_model.h.
#include "tools/sim/uart_model.h"

namespace {

// 16 x 38400 = 614400 ticks a second: 1e9 / 614400 = 390625 / 240 ns.
constexpr int64_t TICK_NUM = 390625;
constexpr int64_t TICK_DEN = 240;

// The first tick at or after `ns`.
int64_t TickAtOrAfter(const UartModel* uart, int64_t ns) {
    if (uart->clockPpm == 0) return (ns * TICK_DEN + TICK_NUM - 1) / TICK_NUM;
    const __int128 num = static_cast<__int128>(TICK_NUM) * (1000000 + uart->clockPpm);
    const __int128 den = static_cast<__int128>(TICK_DEN) * 1000000;
    return static_cast<int64_t>((ns * den + num - 1) / num);
}

// Walks the segments of one wave forward in time.
struct Cursor {
    const LineSegment* seg;
    int count;
    int index;
    int64_t segStart;
};

// The segment holding `ns`; false where the wave ends before it.
bool Seek(Cursor* c, int64_t ns) {
    while (c->index < c->count && ns >= c->segStart + c->seg[c->index].ns) {
        c->segStart += c->seg[c->index].ns;
        c->index++;
    }
    return c->index < c->count;
}

// The first tick from `*tick` on whose sample is `high`; false (and `*tick`
// the first tick not yet looked at) where the wave ends first.  Whole
// segments of the other level are skipped, not sampled tick by tick.
bool FindLevel(const UartModel* uart, Cursor* c, bool high, int64_t* tick) {
    for (;;) {
        if (!Seek(c, UartTickAt(uart, *tick))) return false;
        if (c->seg[c->index].high == high) return true;
        const int64_t next = TickAtOrAfter(uart, c->segStart + c->seg[c->index].ns);
        *tick = next > *tick ? next : *tick + 1;
    }
}

// Whether a data or stop bit at `tick` reads mark: one sample, or the
// majority of the ticks around it; false in `*ok` where the wave ends first.
bool BitIsMark(const UartModel* uart, Cursor* c, bool spaceHigh, bool* ok) {
    const int64_t from = uart->majority ? uart->tick - 1 : uart->tick;
    const int64_t to = uart->majority ? uart->tick + 1 : uart->tick;
    int marks = 0;
    // The cursor only moves forward, so the samples go in time order.  A
    // bit whose last sample is not written yet is read again from the next
    // piece, where a sample before it reads the piece's first level: a
    // tick's error, only at the ends of pieces, which fall into pauses.
    for (int64_t t = from; t <= to; t++) {
        if (!Seek(c, UartTickAt(uart, t))) {
            *ok = false;
            return false;
        }
        if (c->seg[c->index].high != spaceHigh) marks++;
    }
    *ok = true;
    return 2 * marks > to - from + 1;
}

}  // namespace

int64_t UartTickNs(int64_t tick) {
    return tick * TICK_NUM / TICK_DEN;
}

int64_t UartTickAt(const UartModel* uart, int64_t tick) {
    if (uart->clockPpm == 0) return UartTickNs(tick);
    return static_cast<int64_t>(static_cast<__int128>(tick) * TICK_NUM *
                                (1000000 + uart->clockPpm) / (TICK_DEN * 1000000));
}

void UartInit(UartModel* uart, bool inverted) {
    *uart = {};
    uart->inverted = inverted;
    uart->phase = UART_HUNT;
}

int UartFeed(UartModel* uart, const LineWave* wave, UartChar* out, int capacity) {
    Cursor c = {wave->seg, wave->count, 0, wave->startNs};
    const bool spaceHigh = !uart->inverted;
    int n = 0;
    auto deliver = [&](uint8_t value, uint8_t flags) {
        if (n < capacity)
            out[n++] = {UartTickAt(uart, uart->tick), value, flags};
        else
            uart->lost++;
    };
    for (;;) {
        if (uart->phase == UART_HUNT || uart->phase == UART_WAIT_MARK) {
            const bool hunting = uart->phase == UART_HUNT;
            if (!FindLevel(uart, &c, hunting ? spaceHigh : !spaceHigh, &uart->tick)) return n;
            if (hunting) {
                uart->startTick = uart->tick;
                uart->tick += UART_CONFIRM_TICK;
                uart->phase = UART_CONFIRM;
            } else {
                uart->tick++;
                uart->phase = UART_HUNT;
            }
            continue;
        }
        bool ok = true;
        bool mark;
        if (uart->phase == UART_CONFIRM) {
            ok = Seek(&c, UartTickAt(uart, uart->tick));
            mark = ok && c.seg[c.index].high != spaceHigh;
        } else {
            mark = BitIsMark(uart, &c, spaceHigh, &ok);
        }
        if (!ok) return n;
        switch (uart->phase) {
            case UART_CONFIRM:
                if (mark) {  // a false start: too short for a start bit
                    uart->tick++;
                    uart->phase = UART_HUNT;
                    break;
                }
                uart->bit = 0;
                uart->value = 0;
                uart->tick = uart->startTick + UART_FIRST_DATA_TICK;
                uart->phase = UART_DATA;
                break;
            case UART_DATA:
                if (mark) uart->value |= static_cast<uint8_t>(1u << uart->bit);
                uart->tick += 16;
                if (++uart->bit == 6) uart->phase = UART_STOP;
                break;
            case UART_STOP:
                if (mark) {
                    deliver(uart->value, 0);
                    uart->tick++;
                    uart->phase = UART_HUNT;
                } else if (uart->value == 0) {
                    deliver(0, UART_BREAK | UART_FRAMING);
                    uart->tick++;
                    uart->phase = UART_WAIT_MARK;
                } else {
                    // The failed stop bit is taken for the next start bit,
                    // already at its middle.
                    deliver(uart->value, UART_FRAMING);
                    uart->startTick = uart->tick - 8;
                    uart->tick = uart->startTick + UART_FIRST_DATA_TICK;
                    uart->bit = 0;
                    uart->value = 0;
                    uart->phase = UART_DATA;
                }
                break;
            default:
                return n;
        }
    }
}
