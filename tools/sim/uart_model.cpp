// The receiving UART; see uart_model.h.
#include "tools/sim/uart_model.h"

namespace {

// 16 x 38400 = 614400 ticks a second: 1e9 / 614400 = 390625 / 240 ns.
constexpr int64_t TICK_NUM = 390625;
constexpr int64_t TICK_DEN = 240;

// The first tick at or after `ns`.
int64_t TickAtOrAfter(int64_t ns) {
    return (ns * TICK_DEN + TICK_NUM - 1) / TICK_NUM;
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
bool FindLevel(Cursor* c, bool high, int64_t* tick) {
    for (;;) {
        if (!Seek(c, UartTickNs(*tick))) return false;
        if (c->seg[c->index].high == high) return true;
        const int64_t next = TickAtOrAfter(c->segStart + c->seg[c->index].ns);
        *tick = next > *tick ? next : *tick + 1;
    }
}

}  // namespace

int64_t UartTickNs(int64_t tick) {
    return tick * TICK_NUM / TICK_DEN;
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
            out[n++] = {UartTickNs(uart->tick), value, flags};
        else
            uart->lost++;
    };
    for (;;) {
        if (uart->phase == UART_HUNT || uart->phase == UART_WAIT_MARK) {
            const bool hunting = uart->phase == UART_HUNT;
            if (!FindLevel(&c, hunting ? spaceHigh : !spaceHigh, &uart->tick)) return n;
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
        if (!Seek(&c, UartTickNs(uart->tick))) return n;
        const bool mark = c.seg[c.index].high != spaceHigh;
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
