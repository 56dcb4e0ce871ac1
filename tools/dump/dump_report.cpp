// The run of pelitrax-dump: records in, through the aligner, lines or
// statistics out; see dump_report.h.
#include "tools/dump/dump_report.h"

#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/common/fd_io.h"
#include "tools/dump/decode/layout_changes.h"
#include "tools/dump/decode/stream_decoder.h"
#include "tools/dump/views/dump_ledger.h"
#include "tools/dump/views/dump_output.h"
#include "tools/dump/views/dump_plot.h"
#include "tools/dump/views/dump_stats.h"
#include "tools/dump/views/dump_vcd.h"

namespace {

// Everything one run holds, passed to the aligner's listeners.
struct DumpRun {
    const DumpOptions* options;
    DumpOutput out;
    DumpStats stats;
    StreamDecoder aligner;
    StreamDecoder complemented;  // the other wiring, over the first characters
    bool sampling;               // `complemented` still takes characters
    AlignCounts plainSample, complementedSample;
    // The window of this recording: the options' with its times of day placed.
    DumpFilter filter;
    // The views on the layout: --changes, --stats per turnout, --plot, a listener.
    LayoutState layout;
    VcdWriter vcd;
    bool vcdStarted;
    bool csvHeaderDone;
    uint64_t noiseChars;  // characters in noise events, for the live view's verdict
    uint32_t decidedMs;   // where the last packet or noise event ended
    // No --loco, --accessory, --from or --to: every packet passes, and the
    // filters are not asked per record (20 million a day).
    bool unfiltered;
    char start[DUMP_TIME_TEXT];  // the recording's start for the CSV column, "" unknown
};

bool LayoutWanted(const DumpOptions& o) {
    return o.changes || o.stats || o.plotPath || o.listener || o.ledger;
}

// A command the line carried: onto the layout, the plot and a listener.
void ObserveCommand(DumpRun* run, uint32_t time, const MmDecoded& d, LayoutChange* change) {
    const DumpOptions& o = *run->options;
    change->bits = 0;
    change->slot = -1;
    change->kind = d.kind;
    if (!LayoutWanted(o)) return;
    // --stats alone needs only the turnouts: the locomotives' state is
    // its own, and keeping it here would cost it a tenth of its speed.
    const bool statsOnly = !o.changes && !o.plotPath && !o.listener && !o.ledger;
    if (statsOnly && d.kind != MM_KIND_ACCESSORY) return;
    ApplyLayoutCommand(&run->layout, time, d, change);
    if (o.plotPath) PlotChange(time, *change);
    if (o.ledger) LedgerChange(time, *change);
    if (o.listener && o.listener->command) o.listener->command(time, d, *change, run->layout);
}

// A disturbance, for the plot and a listener.
void ObserveNoise(const DumpOptions& o, const AlignNoise& n) {
    if (o.plotPath) PlotNoise(n.startTime, n.endTime, n.kind == ALIGN_NOISE_FOREIGN);
    if (o.listener && o.listener->noise) o.listener->noise(n.startTime, n.endTime, n.reason);
}

void PutVcd(void* context, const char* text, size_t length) {
    PutBlock(static_cast<DumpOutput*>(context), text, length);
}

void PutChange(DumpRun* run, const LayoutChange& change, uint32_t time) {
    const DumpOptions& o = *run->options;
    char text[CHANGE_TEXT_MAX];
    const ChangeFormat format = o.format == DUMP_JSON  ? CHANGE_JSON
                                : o.format == DUMP_CSV ? CHANGE_CSV
                                                       : CHANGE_TEXT;
    // A listed decoder's blind spans say where a command for it may be missing;
    // for every decoder on the line the noise lines say it.
    LayoutChange shown = change;
    if (!o.filter.locoList && !o.filter.accessoryList) shown.bits &= ~LAYOUT_UNSEEN;
    const size_t length = FormatChange(shown, time, format, run->start, run->out.clock, text);
    PutBlock(&run->out, text, length);
}

bool Shown(const DumpOptions& o, MmRecordKind kind, uint8_t address) {
    if (!(o.kinds >> kind & 1)) return false;
    if (o.address == DUMP_ANY_ADDRESS) return true;
    return kind <= MM_KIND_IDLE && address == o.address;
}

void OnPacket(void* context, const AlignPacket& p) {
    DumpRun* run = static_cast<DumpRun*>(context);
    const DumpOptions& o = *run->options;
    run->decidedMs = p.time;
    if (!Shown(o, p.decoded.kind, p.decoded.address)) return;
    if (!run->unfiltered && !FilterCommand(run->filter, p.time, p.decoded)) return;
    LayoutChange change;
    if (!o.all) ObserveCommand(run, p.time, p.decoded, &change);
    if (o.stats) return CountCommand(&run->stats, p.decoded);
    if (o.all || o.listener || o.ledger) return;
    if (o.format == DUMP_VCD) return VcdPacket(&run->vcd, p.time, &p.decoded);
    if (o.changes) return PutChange(run, change, p.time);
    // A locomotive packet shows one copy; an accessory double packet both,
    // whose edge bits may differ.
    const DumpCommand command{p.time, &p.decoded, p.chars, MM_RECORD_CHARS, 2};
    PutCommandLine(&run->out, o.format, o.raw, run->start, command);
}

void OnNoise(void* context, const AlignNoise& n) {
    DumpRun* run = static_cast<DumpRun*>(context);
    const DumpOptions& o = *run->options;
    run->noiseChars += n.count;
    TallyNoise(&run->stats.tally, n);
    run->decidedMs = n.endTime;
    // Every decoder is blind in noise, whatever a view shows of it.
    if (!o.all && LayoutWanted(o)) ApplyLayoutNoise(&run->layout, n.startTime, n.endTime);
    if (o.ledger) LedgerNoise(n.startTime, n.endTime);
    if (!(o.kinds >> MM_KIND_NOISE & 1)) return;
    // Noise belongs to no decoder, and every decoder may have lost a command
    // in it: lists keep it, the window keeps what overlaps it.
    if (!FilterSpan(run->filter, n.startTime, n.endTime)) return;
    if (!o.all) ObserveNoise(o, n);
    if (o.stats) return CountNoise(&run->stats, n);
    if (o.all || o.listener || o.ledger) return;
    if (o.format == DUMP_VCD) return VcdPacket(&run->vcd, n.startTime, nullptr);
    if (o.changes && o.format == DUMP_CSV) return PutNoiseChangeRow(&run->out, run->start, n);
    PutNoiseLine(&run->out, o.format, o.raw, run->start, n);
}

void CountOnlyPacket(void*, const AlignPacket&) {}
void CountOnlyNoise(void*, const AlignNoise&) {}

// A fresh recording: statistics and both readings from zero.
void StartRecording(DumpRun* run) {
    StartStats(&run->stats);
    run->noiseChars = 0;
    run->decidedMs = 0;
    ResetLayout(&run->layout);
    if (run->options->ledger) LedgerBegin();
    const DecoderKind kind = run->options->decoder;
    StartDecoder(&run->aligner, kind, AlignOptions{run->options->invert},
                 AlignListener{OnPacket, OnNoise, run});
    StartDecoder(&run->complemented, kind, AlignOptions{!run->options->invert},
                 AlignListener{CountOnlyPacket, CountOnlyNoise, nullptr});
    run->sampling = true;
}

// The plain reading's counts for the wiring verdict: over what it decided.
// What it still holds, or held until the trace ended and was cut off, is
// no failure of the wiring: a stream it could not prove an alignment in
// yet (every packet another command, say) while the complemented reading,
// whose rotations happen not to read, decided at once.
AlignCounts DecidedCounts(const DumpRun& run) {
    AlignCounts counts = DecoderCounts(&run.aligner);
    const uint64_t cut = run.stats.tally.reasonChars[ALIGN_REASON_CUT];
    counts.chars = counts.packetChars + (run.noiseChars > cut ? run.noiseChars - cut : 0);
    return counts;
}

void EndSample(DumpRun* run) {
    if (!run->sampling) return;
    FlushDecoder(&run->complemented);
    run->complementedSample = DecoderCounts(&run->complemented);
    run->plainSample = DecidedCounts(*run);
    run->sampling = false;
}

// The verdict on the wiring, nullptr when the reading asked for is the better one.
const char* WiringHint(const DumpRun& run) {
    if (!WiringLooksInverted(run.plainSample, run.complementedSample)) return nullptr;
    return run.options->invert ? "wiring looks inverted: try without --invert"
                               : "wiring looks inverted: try --invert";
}

// The end of one recording: what the aligner holds, then the statistics.
void EndRecording(DumpRun* run) {
    FlushDecoder(&run->aligner);
    EndSample(run);  // a short recording: the plain reading over all of it
    const DumpOptions& o = *run->options;
    // No header, no recording: an empty or foreign file is its error alone.
    if (!run->stats.headerValid) return;
    if (o.stats && o.format == DUMP_JSON)
        PrintStatsJson(&run->out, run->stats, DecoderCounts(&run->aligner), WiringHint(*run),
                       run->layout);
    else if (o.stats)
        PrintStats(&run->out, run->stats, DecoderCounts(&run->aligner), WiringHint(*run),
                   run->layout);
    if (o.ledger)
        PrintLedger(&run->out, o.format == DUMP_JSON, run->layout,
                    run->start[0] ? run->start : nullptr, run->stats.lastTime);
}

void TakeHeader(DumpRun* run, const TraceView& view) {
    const bool first = !run->stats.headerValid;
    run->stats.headerValid = true;
    run->stats.start = view.time;
    const DumpOptions& o = *run->options;
    ResolveTimesOfDay(&run->filter, view.time);
    // Times of day need the start; without it the stamps stay seconds.
    run->out.clock = StampClock{o.wallTime && view.time != TRACE_TIME_INVALID, view.time};
    char start[DUMP_TIME_TEXT];
    const bool known = FormatStartTime(view.time, o.format == DUMP_TEXT ? ' ' : 'T', start);
    std::snprintf(run->start, sizeof run->start, "%s", known ? start : "");
    if (o.listener && o.listener->header) o.listener->header(view.time);
    if (first && o.plotPath) PlotTitle(known ? start : nullptr);
    if (o.stats || o.listener || o.ledger) return;
    if (o.format == DUMP_VCD) {
        // A second recording in a followed file continues the time line:
        // a dump's times only grow.
        if (!run->vcdStarted)
            VcdBegin(&run->vcd, PutVcd, &run->out, known ? start : nullptr, o.invert);
        run->vcdStarted = true;
        return;
    }
    if (o.format == DUMP_CSV) {
        // One header row, then rows of one shape.
        if (run->csvHeaderDone) return;
        run->csvHeaderDone = true;
        if (o.changes) {
            Put(&run->out, CHANGES_CSV_HEADER);
            return;
        }
    }
    PutHeaderLine(&run->out, o.format, known ? start : nullptr);
}

void TakePacket(DumpRun* run, const TraceView& view) {
    const DumpOptions& o = *run->options;
    // The record-level figures count only inside --from/--to; the wire of a
    // dump is the whole line there (the other filters choose what its buses
    // show).  The aligner reads every record: a packet may begin before the window.
    if (run->unfiltered || FilterTime(run->filter, view.time)) {
        CountRecord(&run->stats, view.time);
        if (o.plotPath) PlotSeen(view.time);
        if (o.listener && o.listener->record) o.listener->record(view.time, view.length);
        if (run->vcdStarted && !o.stats) VcdRecord(&run->vcd, view.time, view.payload, view.length);
    }
    if (o.all && !o.stats) {
        MmDecoded decoded;
        MmDecodeRecord(view.payload, view.length, o.invert, &decoded);
        if (Shown(o, decoded.kind, decoded.address) &&
            FilterCommand(run->filter, view.time, decoded) && o.format != DUMP_VCD) {
            const DumpCommand command{view.time, &decoded, view.payload, view.length, 1};
            PutCommandLine(&run->out, o.format, o.raw, run->start, command);
        }
    }
    // A record cut short was cut by the recorder's 10 ms of silence.
    const bool pause = view.length < TRACE_MAX_PACKET;
    DecodeRecord(&run->aligner, view.payload, view.length, view.time, pause);
    if (run->sampling) {
        DecodeRecord(&run->complemented, view.payload, view.length, view.time, pause);
        if (DecoderCounts(&run->complemented).chars >= DUMP_SAMPLE_CHARS) EndSample(run);
    }
}

__attribute__((format(printf, 2, 3))) void Message(const DumpOptions& o, const char* format, ...) {
    if (o.messages == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(o.messages, format, args);
    va_end(args);
}

bool StopAsked(const DumpOptions& o) {
    return o.stop != nullptr && *o.stop != 0;
}

// A signal that asks to stop cuts the pause short (EINTR); any other
// signal resumes it.
void Sleep(const DumpOptions& o, unsigned ms) {
    PauseMs(static_cast<long>(ms), o.stop);
}

// While following, the aligner holds the characters it has not decided on
// yet: the verdict so far counts only those it has decided on.
const char* VerdictSoFar(const DumpRun& run) {
    AlignCounts decided = DecoderCounts(&run.aligner);
    decided.chars = decided.packetChars + run.noiseChars;
    return SignalVerdict(decided, run.stats.tally, run.sampling ? nullptr : WiringHint(run));
}

uint64_t HeldChars(const DumpRun& run) {
    const AlignCounts counts = DecoderCounts(&run.aligner);
    return counts.chars - counts.packetChars - run.noiseChars;
}

int Finish(DumpRun* run, const char* name, int status) {
    EndRecording(run);
    const DumpOptions& o = *run->options;
    if (run->vcdStarted) VcdEnd(&run->vcd);
    FlushOutput(&run->out);
    if (o.plotPath && !PlotWrite(o.plotPath, name)) {
        Message(o, "pelitrax-dump: %s: %s\n", o.plotPath, std::strerror(errno));
        if (status == DUMP_EXIT_OK) status = DUMP_EXIT_IO;
    }
    const char* hint = WiringHint(*run);
    if (!o.stats && hint != nullptr) Message(o, "pelitrax-dump: %s: %s\n", name, hint);
    if (run->out.failed) {
        Message(o, "pelitrax-dump: standard output: %s\n", std::strerror(run->out.error));
        return DUMP_EXIT_IO;
    }
    return status;
}

int Run(DumpRun* run, TraceReader* reader, const char* name) {
    const DumpOptions& o = *run->options;
    TraceView view;
    while (true) {
        switch (NextTraceRecord(reader, &view)) {
            case TRACE_RECORD:
                if (view.kind == TRACE_KIND_HEADER)
                    TakeHeader(run, view);
                else
                    TakePacket(run, view);
                break;
            case TRACE_WAIT:
                // Stopping ends the run as if the file ended here.
                if (StopAsked(o)) return Finish(run, name, DUMP_EXIT_OK);
                FlushOutput(&run->out);
                if (run->out.failed || run->out.stopped) return Finish(run, name, DUMP_EXIT_OK);
                if (o.listener && o.listener->wait) {
                    if (o.listener->quality) o.listener->quality(VerdictSoFar(*run));
                    if (o.listener->deciding) o.listener->deciding(HeldChars(*run), run->decidedMs);
                    if (!o.listener->wait(o.waitMs)) return Finish(run, name, DUMP_EXIT_OK);
                } else {
                    Sleep(o, o.waitMs);
                }
                if (StopAsked(o)) return Finish(run, name, DUMP_EXIT_OK);
                break;
            case TRACE_RESTART:
                // The old recording's figures first, then the new one's alone.
                EndRecording(run);
                FlushOutput(&run->out);
                Message(o, "pelitrax-dump: %s: a new recording, reading from the start\n", name);
                StartRecording(run);
                break;
            case TRACE_END:
                return Finish(run, name, DUMP_EXIT_OK);
            case TRACE_BAD: {
                const int status = Finish(run, name, DUMP_EXIT_NOT_TRACE);
                Message(o, "pelitrax-dump: %s: byte %llu: %s\n", name,
                        static_cast<unsigned long long>(reader->problemOffset), reader->problem);
                return status;
            }
            case TRACE_IO_ERROR:
                FlushDecoder(&run->aligner);
                FlushOutput(&run->out);
                Message(o, "pelitrax-dump: %s: %s\n", name, std::strerror(reader->error));
                return DUMP_EXIT_IO;
        }
        if (run->out.stopped) return Finish(run, name, DUMP_EXIT_OK);
    }
}

}  // namespace

void DefaultDumpOptions(DumpOptions* options) {
    options->format = DUMP_TEXT;
    options->raw = options->all = options->stats = options->invert = false;
    options->address = DUMP_ANY_ADDRESS;
    options->kinds = DUMP_ALL_KINDS;
    options->outputFd = 1;
    options->waitMs = 200;
    options->messages = stderr;
    options->stop = nullptr;
    options->changes = options->ledger = options->wallTime = false;
    options->plotPath = nullptr;
    options->listener = nullptr;
    options->decoder = DECODER_DEFAULT;
    DefaultDumpFilter(&options->filter);
}

bool FormatStartTime(ULONG seconds, char separator, char text[DUMP_TIME_TEXT]) {
    if (seconds == TRACE_TIME_INVALID) return false;
    // The stored count already is local time; break it down without a zone.
    const time_t value = static_cast<time_t>(static_cast<int32_t>(seconds));
    tm parts;
    if (gmtime_r(&value, &parts) == nullptr) return false;
    // The modulo only tells the compiler the width of every field.
    const auto field = [](int number, unsigned range) {
        return static_cast<unsigned>(number) % range;
    };
    std::snprintf(text, DUMP_TIME_TEXT, "%04u-%02u-%02u%c%02u:%02u:%02u",
                  field(parts.tm_year + 1900, 10000), field(parts.tm_mon + 1, 100),
                  field(parts.tm_mday, 100), separator, field(parts.tm_hour, 100),
                  field(parts.tm_min, 100), field(parts.tm_sec, 100));
    return true;
}

int RunDump(TraceReader* reader, const DumpOptions& options, const char* name) {
    // One block for the run: two aligners and the tables are too big for a stack.
    DumpRun* run = static_cast<DumpRun*>(std::calloc(1, sizeof(DumpRun)));
    if (run == nullptr) {
        Message(options, "pelitrax-dump: %s\n", std::strerror(ENOMEM));
        return DUMP_EXIT_IO;
    }
    run->options = &options;
    const DumpFilter& filter = options.filter;
    run->filter = filter;
    run->unfiltered = !filter.locoList && !filter.accessoryList && filter.fromMs == 0 &&
                      filter.toMs == FILTER_NO_END && filter.fromDay == FILTER_NO_DAY &&
                      filter.toDay == FILTER_NO_DAY;
    if (options.plotPath) PlotBegin();
    StartOutput(&run->out, options.outputFd, options.stop);
    StartRecording(run);
    const int status = Run(run, reader, name);
    std::free(run);
    return status;
}
