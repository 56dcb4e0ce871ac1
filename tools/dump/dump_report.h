// What pelitrax-dump prints: records paired into commands, one line each in
// text, CSV or JSON Lines, only the changes of the layout, the line signal
// as a Value Change Dump, a plot, or the statistics of the whole trace.
//
// Every packet goes on the track twice in a row, and every copy fills a
// record of its own.  Two consecutive records with identical bytes are one
// command, shown once with "x2".  A record that follows an unpaired one with
// other bytes (whatever it decodes as: other data, another address, invalid)
// is held for one more record: if the next record repeats it, the first was
// a lone copy; if not, it is a second copy that differs and is shown flagged
// "mismatch".  Accessory double packets
// arrive whole in one record and are not paired further.  With `all` every
// record is a line of its own.
//
// Output goes through one fixed buffer written to a file descriptor with
// write(2); nothing is allocated per record.
//
// Following a file, the run ends when `stop` is set: at the next wait for
// the file to grow the held records are printed, then the statistics.
//
//   RunDump          read every record of `reader`, print, return the exit status
//   FormatStartTime  the header's time as "2000-03-02 14:30:00" (or 'T' between)
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>

#include "tools/dump/dump_filter.h"
#include "tools/dump/layout_state.h"
#include "tools/dump/mm_decode.h"
#include "tools/dump/trace_reader.h"

enum DumpFormat { DUMP_TEXT, DUMP_CSV, DUMP_JSON, DUMP_VCD };

constexpr int DUMP_ANY_ADDRESS = -1;
constexpr size_t DUMP_TIME_TEXT = 32;
constexpr unsigned DUMP_ALL_KINDS = (1u << MM_KIND_COUNT) - 1;

// Exit statuses of the tool.
constexpr int DUMP_EXIT_OK = 0;
constexpr int DUMP_EXIT_IO = 1;
constexpr int DUMP_EXIT_NOT_TRACE = 2;

// A view that takes the decoded commands instead of the lines (the live
// view): every member may be nullptr.
struct DumpListener {
    void (*header)(ULONG start);  // a recording's header: its start time
    void (*record)(uint32_t timeMs, size_t length);
    // A command that passed the filters, and what it changed on the layout
    // (bits 0 for kinds the layout does not keep).
    void (*command)(uint32_t timeMs, const MmDecoded& command, const LayoutChange& change,
                    const LayoutState& layout);
    void (*noise)(uint32_t fromMs, uint32_t toMs);
    // Following: instead of the pause between looks at the file; false ends the run.
    bool (*wait)(unsigned ms);
};

struct DumpOptions {
    DumpFormat format;
    bool raw;                      // text: add the record's characters in hex
    bool all;                      // one line per record, no pairing
    bool stats;                    // statistics instead of lines
    bool invert;                   // interface wired the other way round
    bool changes;                  // only what changed on the layout
    const char* plotPath;          // --plot: the SVG to write at the end, or nullptr
    DumpFilter filter;             // --loco, --accessory, --from, --to
    const DumpListener* listener;  // a view instead of the lines, or nullptr
    int address;                   // DUMP_ANY_ADDRESS or 0..255
    unsigned kinds;                // bit per MmRecordKind to show
    int outputFd;                  // -1: format, but throw the text away (fuzzing)
    unsigned waitMs;               // following: pause between looks at the file's end
    FILE* messages;                // stderr; nullptr keeps every message back (fuzzing)
    // Following: set (by a signal handler) to end the run at the next wait
    // as if the file had ended there; nullptr: follow until killed.
    const volatile sig_atomic_t* stop;
};

void DefaultDumpOptions(DumpOptions* options);

// Prints the records of `reader` as `options` ask; `name` names the file in
// messages on stderr.  Returns DUMP_EXIT_OK, DUMP_EXIT_IO or DUMP_EXIT_NOT_TRACE.
int RunDump(TraceReader* reader, const DumpOptions& options, const char* name);

// The header's time (seconds since 1970 counted as if local time were UTC)
// as a date and time; `separator` ' ' or 'T'.  false for TRACE_TIME_INVALID.
bool FormatStartTime(ULONG seconds, char separator, char text[DUMP_TIME_TEXT]);
