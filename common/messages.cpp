// The failure message; see messages.h.
#include "common/messages.h"

#include <cstdio>

void PrintRcMessage(const char* name, const char* step, APIRET rc) {
    std::printf("%s: %s: rc=%d\n", name, step, static_cast<int>(rc));
}
