// PLACEHOLDER until the capture loop lands.
#include "trace/capture.h"

void RecordTrace(int) {}
