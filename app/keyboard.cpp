// PLACEHOLDER until the keyboard watcher lands.
#include "app/app.h"

void KeyboardWatcher(void*) {}
