// The generator's random numbers: splitmix64, so that the same --seed gives
// the same signal on every machine and every build.  Each kind of fault
// draws from a stream of its own, so that turning one on does not change
// what another does.
//
//   SimRandomNext   the next 64 random bits
//   SimRandomUnit   a number in [0, 1)
//   SimRandomBelow  a whole number in [0, n)
#pragma once

#include <cstdint>

struct SimRandom {
    uint64_t state;
};

inline uint64_t SimRandomNext(SimRandom* random) {
    uint64_t z = (random->state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

inline double SimRandomUnit(SimRandom* random) {
    return static_cast<double>(SimRandomNext(random) >> 11) * 0x1.0p-53;
}

inline uint64_t SimRandomBelow(SimRandom* random, uint64_t n) {
    return n == 0 ? 0 : SimRandomNext(random) % n;
}
