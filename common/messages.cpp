// The failure message; see messages.h.
#include "common/messages.h"

#include <cstdio>

namespace {

void (*beforeMessage)() = nullptr;

}  // namespace

void SetBeforeMessage(void (*wipe)()) {
    beforeMessage = wipe;
}

void PrepareForMessage() {
    if (beforeMessage != nullptr) beforeMessage();
}

void PrintRcMessage(const char* name, const char* step, APIRET rc) {
    PrepareForMessage();
    std::printf("%s: %s: rc=%d\n", name, step, static_cast<int>(rc));
}
