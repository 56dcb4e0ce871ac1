// pelitrax-dump: prints what a Pelitrax trace file holds, one command per line.
//
// The run: read the options, open the file (standard input for "-"; when
// following, wait for a file that is not there yet), hand it to the reader
// and the report (or the live view), exit with the report's status.  With
// --follow and --live, SIGINT and SIGTERM end the run normally (status 0).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/fd_io.h"
#include "tools/common/tool_options.h"
#include "tools/dump/dump_report.h"
#include "tools/dump/views/dump_live.h"

namespace {

const char USAGE[] =
    "Usage: pelitrax-dump [options] [FILE]\n"
    "Print the Maerklin-Motorola commands recorded in a Pelitrax trace file\n"
    "(default Pelitrax.TRC; \"-\" reads standard input).\n"
    "\n"
    "  -a, --all            every record on its own line, decoded as recorded\n"
    "  -r, --raw            add each record's characters in hex\n"
    "      --format FORMAT  text (default), csv, json (JSON Lines) or vcd (the line\n"
    "                       signal as a Value Change Dump for GTKWave and PulseView)\n"
    "  -c, --changes        only what changed: a locomotive's speed, direction,\n"
    "                       functions or format, an accessory output switched\n"
    "      --loco N[,M...]  only these locomotive addresses (0..255)\n"
    "      --accessory N[,M...]\n"
    "                       only these accessory numbers (1..1020)\n"
    "      --from T         only commands from T seconds after the start, or from\n"
    "                       the time of day T (14:03, 14:03:30)\n"
    "      --to T           only commands up to T (seconds or a time of day)\n"
    "      --time WHEN      stamps as seconds since the start (default) or wall:\n"
    "                       the time of day (text 14:03:12.345; CSV and JSON\n"
    "                       2027-01-03T14:03:12.345, local time, no zone)\n"
    "      --address N      only commands for address N (0..255): locomotive and\n"
    "                       decoder alike\n"
    "      --kind KIND      only loco, accessory, function, idle, noise, or with --all\n"
    "                       invalid or partial;\n"
    "                       repeat or separate by commas for several\n"
    "      --at T           only commands from T-10 s to T+10 s (for --ledger: what\n"
    "                       a locomotive got around then)\n"
    "  -s, --stats          counts per address, kind and turnout, and the signal\n"
    "                       quality (text, or one JSON object with --format json)\n"
    "      --ledger         per locomotive and turnout: sightings, changes, commands\n"
    "                       and where noise hid them (text, or JSON: --format json)\n"
    "      --plot FILE.svg  also draw the recording into FILE.svg\n"
    "  -l, --live           a full-screen view that updates in place (follows the\n"
    "                       file; arrows and PgUp/PgDn scroll, s sorts, Tab pages,\n"
    "                       q quits)\n"
    "  -i, --invert         the interface is wired the other way round\n"
    "      --decoder NAME   rules (the default) or likely: the decoder by the most\n"
    "                       likely reading\n"
    "  -f, --follow         keep reading as the file grows, like tail -f; waits for\n"
    "                       a file that does not exist yet\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 I/O error, 2 not a trace file or bad usage.\n";

TraceReader Reader;
volatile sig_atomic_t StopRequested;

void OnStopSignal(int) {
    StopRequested = 1;
}

// Following ends on Ctrl-C or SIGTERM with the held packets and the
// statistics printed.  No SA_RESTART: a read from a pipe, the pause
// between looks at the file, or a write into a full pipe returns at once.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int UsageError(const char* format, const char* what) {
    return ToolUsageError("pelitrax-dump", format, what);
}

// A comma-separated list of kind names, of any length; an empty name (as
// in '' or 'loco,') is none of them.
bool ParseKinds(const char* text, unsigned* kinds) {
    for (const char* word = text;; word++) {
        const size_t length = std::strcspn(word, ",");
        int k = 0;
        while (k < MM_KIND_COUNT) {
            const char* name = MmKindName(static_cast<MmRecordKind>(k));
            if (std::strlen(name) == length && std::strncmp(word, name, length) == 0) break;
            k++;
        }
        if (k == MM_KIND_COUNT) return false;
        *kinds |= 1u << k;
        word += length;
        if (*word == '\0') return true;
    }
}

// What the command line asks for, beside the report's own options.
struct Request {
    const char* name;  // the trace file, "-" for standard input
    bool follow;
    bool live;
    bool done;  // --help or --version answered
};

// Reads the options into `options` and `request`; returns -1 to go on,
// else the exit status (a usage error has been printed).
int ParseOptions(int argc, char** argv, DumpOptions* options, Request* request) {
    enum {
        OPT_FORMAT = 256,
        OPT_ADDRESS,
        OPT_KIND,
        OPT_LOCO,
        OPT_ACCESSORY,
        OPT_FROM,
        OPT_TO,
        OPT_PLOT,
        OPT_AT,
        OPT_LEDGER,
        OPT_TIME,
        OPT_DECODER,
    };
    static const option LONG_OPTIONS[] = {
        {"all", no_argument, nullptr, 'a'},
        {"raw", no_argument, nullptr, 'r'},
        {"format", required_argument, nullptr, OPT_FORMAT},
        {"address", required_argument, nullptr, OPT_ADDRESS},
        {"kind", required_argument, nullptr, OPT_KIND},
        {"changes", no_argument, nullptr, 'c'},
        {"loco", required_argument, nullptr, OPT_LOCO},
        {"accessory", required_argument, nullptr, OPT_ACCESSORY},
        {"from", required_argument, nullptr, OPT_FROM},
        {"to", required_argument, nullptr, OPT_TO},
        {"plot", required_argument, nullptr, OPT_PLOT},
        {"at", required_argument, nullptr, OPT_AT},
        {"ledger", no_argument, nullptr, OPT_LEDGER},
        {"time", required_argument, nullptr, OPT_TIME},
        {"decoder", required_argument, nullptr, OPT_DECODER},
        {"stats", no_argument, nullptr, 's'},
        {"live", no_argument, nullptr, 'l'},
        {"invert", no_argument, nullptr, 'i'},
        {"follow", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    unsigned kinds = 0;
    bool formatGiven = false;
    bool atGiven = false, windowGiven = false;
    opterr = 0;
    for (int c, before = optind;
         (c = getopt_long(argc, argv, "arsclifhV", LONG_OPTIONS, nullptr)) != -1; before = optind) {
        switch (c) {
            case 'a':
                options->all = true;
                break;
            case 'r':
                options->raw = true;
                break;
            case 's':
                options->stats = true;
                break;
            case 'c':
                options->changes = true;
                break;
            case 'l':
                request->live = true;
                break;
            case 'i':
                options->invert = true;
                break;
            case 'f':
                request->follow = true;
                break;
            case 'h':
                std::fputs(USAGE, stdout);
                request->done = true;
                return DUMP_EXIT_OK;
            case 'V':
                std::puts("pelitrax-dump " PELITRAX_VERSION_TEXT);
                request->done = true;
                return DUMP_EXIT_OK;
            case OPT_FORMAT:
                formatGiven = true;
                if (!std::strcmp(optarg, "text"))
                    options->format = DUMP_TEXT;
                else if (!std::strcmp(optarg, "csv"))
                    options->format = DUMP_CSV;
                else if (!std::strcmp(optarg, "json"))
                    options->format = DUMP_JSON;
                else if (!std::strcmp(optarg, "vcd"))
                    options->format = DUMP_VCD;
                else
                    return UsageError("unknown format '%s' (text, csv, json or vcd)", optarg);
                break;
            case OPT_ADDRESS: {
                char* end = nullptr;
                errno = 0;
                const long address = std::strtol(optarg, &end, 10);
                if (errno || end == optarg || *end || address < 0 || address > 255)
                    return UsageError("address '%s' is not a number from 0 to 255", optarg);
                options->address = static_cast<int>(address);
                break;
            }
            case OPT_KIND:
                if (!ParseKinds(optarg, &kinds))
                    return UsageError(
                        "unknown kind '%s' (loco, accessory, function, idle, invalid, partial, "
                        "noise)",
                        optarg);
                break;
            case OPT_LOCO:
                if (!ParseNumberList(optarg, 0, 255, options->filter.loco))
                    return UsageError(
                        "--loco needs addresses from 0 to 255 such as 34,12, not '%s'", optarg);
                options->filter.locoList = true;
                break;
            case OPT_ACCESSORY:
                if (!ParseNumberList(optarg, 1, 1020, options->filter.accessory))
                    return UsageError(
                        "--accessory needs accessory numbers from 1 to 1020 such as 5,6, not '%s'",
                        optarg);
                options->filter.accessoryList = true;
                break;
            case OPT_FROM:
            case OPT_TO:
                windowGiven = true;
                if (!ParseWindowEnd(
                        optarg, c == OPT_FROM ? &options->filter.fromMs : &options->filter.toMs,
                        c == OPT_FROM ? &options->filter.fromDay : &options->filter.toDay))
                    return UsageError(
                        "--from and --to need seconds such as 12.5 or a time such as 14:03, not "
                        "'%s'",
                        optarg);
                break;
            case OPT_PLOT:
                options->plotPath = optarg;
                break;
            case OPT_AT: {
                DumpFilter& f = options->filter;
                uint32_t at = 0;
                if (!ParseWindowEnd(optarg, &at, &f.fromDay))
                    return UsageError(
                        "--at needs seconds such as 12.5 or a time such as 14:03, not '%s'",
                        optarg);
                atGiven = true;
                f.toDay = f.fromDay;
                f.aroundMs = DUMP_AT_MS;
                f.fromMs = at > DUMP_AT_MS ? at - DUMP_AT_MS : 0;
                f.toMs = at + DUMP_AT_MS;
                break;
            }
            case OPT_LEDGER:
                options->ledger = true;
                break;
            case OPT_TIME:
                if (std::strcmp(optarg, "wall") != 0 && std::strcmp(optarg, "seconds") != 0)
                    return UsageError("--time is seconds or wall, not '%s'", optarg);
                options->wallTime = optarg[0] == 'w';
                break;
            case OPT_DECODER:
                if (!DecoderByName(optarg, &options->decoder))
                    return UsageError("--decoder %s: rules or likely", optarg);
                break;
            default:
                return ToolOptionError("pelitrax-dump", argv, before);
        }
    }
    if (kinds != 0) options->kinds = kinds;
    if (argc - optind > 1) return UsageError("more than one file given ('%s')", argv[optind + 1]);
    request->name = optind < argc ? argv[optind] : "Pelitrax.TRC";
    if (options->stats && options->format != DUMP_TEXT && options->format != DUMP_JSON)
        return UsageError("--stats is text or one JSON object, not '%s'",
                          options->format == DUMP_CSV ? "csv" : "vcd");
    if (atGiven && windowGiven)
        return UsageError("%s", "--at is a window of its own: no --from or --to with it");
    if (options->ledger && (options->stats || options->changes || options->all ||
                            (options->format != DUMP_TEXT && options->format != DUMP_JSON)))
        return UsageError("%s", "--ledger is text or JSON, without --stats, --changes or --all");
    if (options->changes && options->all)
        return UsageError("%s", "--changes and --all: every record, or only what changed");
    if (options->changes && options->format == DUMP_VCD)
        return UsageError("%s",
                          "--changes and --format vcd: the line signal has no changes-only form");
    if (request->live &&
        (options->stats || options->changes || formatGiven || options->all || options->ledger))
        return UsageError(
            "%s",
            "--live is a view of its own: no --stats, --changes, --ledger, --all or --format");
    if (request->live && std::strcmp(request->name, "-") == 0)
        return UsageError("%s", "--live reads the keyboard on standard input: give a file");
    if (request->live && !isatty(1))
        return UsageError("%s", "--live needs a terminal on standard output");
    return -1;
}

bool StopAskedBySignal() {
    return StopRequested != 0;
}

// Following a file that is not there yet waits for it, as tail -F does: the
// recorder creates it when a recording starts.
// A FIFO's open waits for its writer; a stop signal ends that wait too.
int OpenTrace(const char* name, bool follow) {
    bool told = false;
    for (;;) {
        const int fd = FdOpen(name, O_RDONLY | O_CLOEXEC, follow ? &StopRequested : nullptr);
        if (fd < 0 && errno == EINTR) return -2;
        if (fd >= 0 || errno != ENOENT || !follow) {
            if (fd < 0) std::fprintf(stderr, "pelitrax-dump: %s: %s\n", name, std::strerror(errno));
            return fd;
        }
        if (!told)
            std::fprintf(stderr, "pelitrax-dump: %s: waiting for the file to appear\n", name);
        told = true;
        usleep(200 * 1000);
        if (StopAskedBySignal()) return -2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    DumpOptions options;
    DefaultDumpOptions(&options);
    Request request{};
    const int usage = ParseOptions(argc, argv, &options, &request);
    if (usage >= 0) return usage;

    // Following ends on a stop signal, also while waiting for the file.
    const bool follow = request.follow || request.live;
    if (follow) {
        CatchStopSignals();
        options.stop = &StopRequested;
    }
    int fd = 0;
    if (std::strcmp(request.name, "-") != 0) {
        fd = OpenTrace(request.name, follow);
        if (fd == -2) return DUMP_EXIT_OK;
        if (fd < 0) return DUMP_EXIT_IO;
    }
    OpenTraceReader(&Reader, fd, follow, fd == 0 ? nullptr : request.name);
    if (!request.live) return RunDump(&Reader, options, request.name);

    // The live view owns the terminal from here to its end, however it ends.
    FILE* messages = StartLiveView(request.name, &StopRequested);
    if (messages == nullptr) {
        std::fprintf(stderr, "pelitrax-dump: the terminal cannot show the live view (TERM=%s)\n",
                     getenv("TERM") ? getenv("TERM") : "");
        return DUMP_EXIT_IO;
    }
    options.listener = &LiveListener;
    options.messages = messages;
    options.outputFd = -1;
    options.waitMs = LIVE_WAIT_MS;
    const int status = RunDump(&Reader, options, request.name);
    StopLiveView();
    return status;
}
