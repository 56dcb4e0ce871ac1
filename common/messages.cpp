// The failure message; see messages.h.
#include "common/messages.h"

#include <cstdio>

namespace {

void (*beforeMessage)() = nullptr;

}  // namespace

void SetBeforeMessage(void (*wipe)()) {
    beforeMessage = wipe;
}

void PrintRcMessage(const char* name, const char* step, APIRET rc) {
    if (beforeMessage != nullptr) beforeMessage();
    std::printf("%s: %s: rc=%d\n", name, step, static_cast<int>(rc));
}
