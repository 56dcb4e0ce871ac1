// The gap resolver; see gap_resolver.h.
#include "tools/dump/decode/gap_resolver.h"

namespace {

// Costs that differ by less are the same reading: sums of a few hundred
// floats in a different order.
constexpr float SAME = 1e-3f;

inline float Less(float x, float y) {
    return x < y ? x : y;
}

// What the characters from `at` to the end of the window cost as no
// packet, where the reading stops explaining them: after a unit, or
// `inJunk` after characters of no packet.  At a soft end what lies after
// the window is unknown, so the fault that ends a reading there is not
// counted (a fault near the end would count for one reading and not for
// its rotation, whose last packet ended a character earlier); the last
// GAP_FREE_EDGE characters cost nothing: a packet may begin there and end
// after the window.  At a cut end they are the packet the stop cut off
// and cost nothing; more are characters of no packet before it, with the
// fault that begins them.
inline float Tail(const GapResolver* r, size_t at, bool inJunk) {
    if (r->end == GAP_END_HARD) return GAP_INFINITE;
    const size_t paid = at + GAP_FREE_EDGE < r->count ? r->count - GAP_FREE_EDGE - at : 0;
    const float junk = r->costs.junk * static_cast<float>(paid);
    // A soft end spares the fault only near it: a longer stretch of no
    // packet began inside the window, with its fault.
    const bool faultSeen = r->end == GAP_END_CUT ? paid > 0 : at + GAP_FREE_TAIL < r->count;
    return !inJunk && faultSeen ? r->costs.fault + junk : junk;
}

}  // namespace

float UnitOn(const GapResolver* r, size_t at) {
    const GapUnit& u = r->units[at];
    if (!u.length || at + u.length > r->count) return GAP_INFINITE;
    float best = GAP_INFINITE;
    for (size_t o = 0; o <= GAP_OVERLAP; o++)
        best = Less(
            best, u.cost + r->costs.fault * static_cast<float>(o) + r->backUnit[at + u.length - o]);
    return best;
}

void ClearGap(GapResolver* r, size_t count, const GapCosts& costs, GapEnd end) {
    r->count = count < GAP_MAX ? count : GAP_MAX;
    r->costs = costs;
    r->end = end;
    for (size_t i = 0; i < r->count; i++) {
        r->units[i] = GapUnit{0, 0};
        r->startUnit[i] = r->startJunk[i] = GAP_INFINITE;
    }
}

void ResolveGap(GapResolver* r) {
    const size_t n = r->count;
    const float fault = r->costs.fault, junk = r->costs.junk;
    for (size_t i = 0; i <= n; i++) r->foreUnit[i] = r->foreJunk[i] = GAP_INFINITE;
    for (size_t i = 0; i < n; i++) {
        r->foreUnit[i] = Less(r->foreUnit[i], r->startUnit[i]);
        r->foreJunk[i] = Less(r->foreJunk[i], r->startJunk[i]);
        const float here = Less(r->foreUnit[i], r->foreJunk[i]);
        if (here >= GAP_INFINITE) continue;
        const GapUnit& u = r->units[i];
        for (size_t o = 0; o <= GAP_OVERLAP && u.length && i + u.length <= n; o++) {
            const size_t to = i + u.length - o;
            r->foreUnit[to] = Less(r->foreUnit[to], here + u.cost + fault * static_cast<float>(o));
        }
        const float next = Less(r->foreUnit[i] + fault, r->foreJunk[i]) + junk;
        r->foreJunk[i + 1] = Less(r->foreJunk[i + 1], next);
    }
    r->backUnit[n] = r->backJunk[n] = 0;  // UnitOn reads these while the pass fills the rest
    for (size_t i = n; i-- > 0;) {
        const float unit = UnitOn(r, i);
        r->backUnit[i] = Less(Less(unit, fault + junk + r->backJunk[i + 1]), Tail(r, i, false));
        r->backJunk[i] = Less(Less(unit, junk + r->backJunk[i + 1]), Tail(r, i, true));
    }
    r->best = GAP_INFINITE;
    for (size_t i = 0; i < n; i++) {
        r->best = Less(r->best, r->startUnit[i] + r->backUnit[i]);
        r->best = Less(r->best, r->startJunk[i] + r->backJunk[i]);
    }
}

void GapStart(const GapResolver* r, size_t* at, bool* inJunk) {
    *at = 0;
    *inJunk = false;
    for (size_t i = 0; i < r->count; i++) {
        if (r->startUnit[i] + r->backUnit[i] <= r->best + SAME) {
            *at = i;
            *inJunk = false;
            return;
        }
        if (r->startJunk[i] + r->backJunk[i] <= r->best + SAME) {
            *at = i;
            *inJunk = true;
            return;
        }
    }
}

bool GapNextToken(const GapResolver* r, size_t at, bool inJunk, GapToken* token) {
    token->from = at;
    token->unit = false;
    for (size_t i = at; i < r->count; i++) {
        const float value = inJunk ? r->backJunk[i] : r->backUnit[i];
        if (UnitOn(r, i) <= value + SAME) {
            if (i > at) {
                token->to = token->next = i;  // the stretch of no packet before it first
                return true;
            }
            // The next reading begins where this unit ends, or a character
            // or two before (the copies hid a lost character).
            const GapUnit& u = r->units[i];
            token->to = i + u.length;
            token->next = token->to;
            for (size_t o = 0; o <= GAP_OVERLAP; o++) {
                const float cost =
                    u.cost + r->costs.fault * static_cast<float>(o) + r->backUnit[i + u.length - o];
                if (cost <= value + SAME) {
                    token->next = i + u.length - o;
                    break;
                }
            }
            token->unit = true;
            return true;
        }
        if (value >= Tail(r, i, inJunk) - SAME) {
            token->to = token->next = i;
            return i > at;
        }
        inJunk = true;  // a character of no packet
    }
    token->to = token->next = r->count;
    return r->count > at;
}

float GapThrough(const GapResolver* r, size_t at) {
    if (at >= r->count) return GAP_INFINITE;
    const GapUnit& u = r->units[at];
    if (!u.length || at + u.length > r->count) return GAP_INFINITE;
    const float before = Less(r->foreUnit[at], r->foreJunk[at]);
    if (before >= GAP_INFINITE) return GAP_INFINITE;
    return before + UnitOn(r, at);
}
