// The recorder's one form of failure message: "<name>: <step>: rc=<rc>",
// on standard output, where <name> is the port or the trace file and <step>
// the request that failed ("DosOpen", "SetDCB", "DosWrite", ...).
#pragma once

#include "platform/osservices.h"

// Prints "<name>: <step>: rc=<rc>" and a line break.
void PrintRcMessage(const char* name, const char* step, APIRET rc);

// `wipe` runs before every message of a recording (null: nothing): a
// status line on the terminal is wiped first, so that the message gets a
// line of its own.
void SetBeforeMessage(void (*wipe)());
// Runs it; for the recording's messages of another form.
void PrepareForMessage();
