// What pelitrax-dump prints: the trace's records go through the stream
// aligner (stream_aligner.h), whose events, decoded double packets and
// noise, become lines in text, CSV or JSON Lines (dump_lines.h) or the
// statistics (dump_stats.h).  With `all` every record is a line of its own,
// decoded on its own as recorded.  The run's state is one DumpRun, made for
// the run and passed to every listener; nothing is allocated per record.
//
// The views on the layout (layout_state.h) take the same events: only its
// changes (layout_changes.h), the line as a Value Change Dump (dump_vcd.h),
// a plot (dump_plot.h), the ledger (dump_ledger.h), or a listener such as
// the live view.
//
// A second aligner reads the first DUMP_SAMPLE_CHARS characters with every
// character complemented: where that reading decodes far better, the
// statistics' verdict and a message on stderr say that the wiring looks
// inverted.
//
// Following a file, the run ends when `stop` is set: at the next wait for
// the file to grow, or inside a write that a full pipe blocks.  A new
// recording in the file's place ends the old one: its statistics are
// printed, then counting starts afresh.
//
//   RunDump          read every record of `reader`, print, return the exit status
//   FormatStartTime  the header's time as "2000-03-02 14:30:00" (or 'T' between)
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>

#include "tools/dump/decode/layout_state.h"
#include "tools/dump/decode/stream_decoder.h"
#include "tools/dump/decode/trace_reader.h"
#include "tools/dump/views/dump_filter.h"
#include "tools/dump/views/dump_lines.h"
#include "tools/mm/mm_decode.h"

constexpr int DUMP_ANY_ADDRESS = -1;
constexpr size_t DUMP_TIME_TEXT = 32;
constexpr unsigned DUMP_ALL_KINDS = (1u << MM_KIND_COUNT) - 1;
constexpr uint64_t DUMP_SAMPLE_CHARS = 1 << 16;
constexpr uint32_t DUMP_AT_MS = 10000;  // --at T: the window from T minus this to T plus this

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
    void (*noise)(uint32_t fromMs, uint32_t toMs, AlignNoiseReason reason);
    // Following, before each wait: the signal-quality verdict of --stats so far,
    // and the characters the decoder holds undecided, from about `fromMs`
    // (the end of the last packet or noise it gave).
    void (*quality)(const char* verdict);
    void (*deciding)(uint64_t chars, uint32_t fromMs);
    // Following: instead of the pause between looks at the file; false ends the run.
    bool (*wait)(unsigned ms);
};

struct DumpOptions {
    DumpFormat format;
    bool raw;                      // text: add the record's characters in hex
    bool all;                      // one line per record as recorded, not the stream's packets
    bool stats;                    // statistics instead of lines
    bool invert;                   // interface wired the other way round
    bool changes;                  // only what changed on the layout
    bool ledger;                   // per locomotive and turnout at the end (dump_ledger.h)
    bool wallTime;                 // --time wall: stamps as times of day (wall_time.h)
    const char* plotPath;          // --plot: the SVG to write at the end, or nullptr
    DumpFilter filter;             // --loco, --accessory, --from, --to
    const DumpListener* listener;  // a view instead of the lines, or nullptr
    DecoderKind decoder;           // --decoder: the rules or the most likely reading
    int address;                   // DUMP_ANY_ADDRESS or 0..255
    unsigned kinds;                // bit per MmRecordKind to show
    int outputFd;                  // -1: format, but throw the text away (fuzzing)
    unsigned waitMs;               // following: pause between looks at the file's end
    FILE* messages;                // stderr; nullptr keeps every message back (fuzzing)
    // Following: set (by a signal handler) to end the run at the next wait
    // as if the file had ended there, or a write that a full pipe blocks;
    // nullptr: follow until killed.
    const volatile sig_atomic_t* stop;
};

void DefaultDumpOptions(DumpOptions* options);

// Prints the records of `reader` as `options` ask; `name` names the file in
// messages on stderr.  Returns DUMP_EXIT_OK, DUMP_EXIT_IO or DUMP_EXIT_NOT_TRACE.
int RunDump(TraceReader* reader, const DumpOptions& options, const char* name);

// The header's time (seconds since 1970 counted as if local time were UTC)
// as a date and time; `separator` ' ' or 'T'.  false for TRACE_TIME_INVALID.
bool FormatStartTime(ULONG seconds, char separator, char text[DUMP_TIME_TEXT]);
