// pelitrax-dump: prints what a Pelitrax trace file holds, one command per line.
//
// The run: read the options, open the file (standard input for "-"), hand
// it to the reader and the report, exit with the report's status.  With
// --follow, SIGINT and SIGTERM end the run normally (status 0).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/tool_options.h"
#include "tools/dump/dump_report.h"

namespace {

const char USAGE[] =
    "Usage: pelitrax-dump [options] [FILE]\n"
    "Print the Maerklin-Motorola commands recorded in a Pelitrax trace file\n"
    "(default Pelitrax.TRC; \"-\" reads standard input).\n"
    "\n"
    "  -a, --all            every record on its own line, decoded as recorded\n"
    "  -r, --raw            add each record's characters in hex\n"
    "      --format FORMAT  text (default), csv or json (JSON Lines)\n"
    "      --address N      only commands for address N (0..255)\n"
    "      --kind KIND      only loco, accessory, function, idle, noise, or with --all\n"
    "                       invalid or partial;\n"
    "                       repeat or separate by commas for several\n"
    "  -s, --stats          counts per address and kind, and the signal quality\n"
    "  -i, --invert         the interface is wired the other way round\n"
    "  -f, --follow         keep reading as the file grows, like tail -f\n"
    "  -h, --help           show this help and exit\n"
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

}  // namespace

int main(int argc, char** argv) {
    enum { OPT_FORMAT = 256, OPT_ADDRESS, OPT_KIND };
    static const option LONG_OPTIONS[] = {
        {"all", no_argument, nullptr, 'a'},
        {"raw", no_argument, nullptr, 'r'},
        {"format", required_argument, nullptr, OPT_FORMAT},
        {"address", required_argument, nullptr, OPT_ADDRESS},
        {"kind", required_argument, nullptr, OPT_KIND},
        {"stats", no_argument, nullptr, 's'},
        {"invert", no_argument, nullptr, 'i'},
        {"follow", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    DumpOptions options;
    DefaultDumpOptions(&options);
    bool follow = false;
    unsigned kinds = 0;
    opterr = 0;
    for (int c, before = optind;
         (c = getopt_long(argc, argv, "arsifh", LONG_OPTIONS, nullptr)) != -1; before = optind) {
        switch (c) {
            case 'a':
                options.all = true;
                break;
            case 'r':
                options.raw = true;
                break;
            case 's':
                options.stats = true;
                break;
            case 'i':
                options.invert = true;
                break;
            case 'f':
                follow = true;
                break;
            case 'h':
                std::fputs(USAGE, stdout);
                return DUMP_EXIT_OK;
            case OPT_FORMAT:
                if (!std::strcmp(optarg, "text"))
                    options.format = DUMP_TEXT;
                else if (!std::strcmp(optarg, "csv"))
                    options.format = DUMP_CSV;
                else if (!std::strcmp(optarg, "json"))
                    options.format = DUMP_JSON;
                else
                    return UsageError("unknown format '%s' (text, csv or json)", optarg);
                break;
            case OPT_ADDRESS: {
                char* end = nullptr;
                errno = 0;
                const long address = std::strtol(optarg, &end, 10);
                if (errno || end == optarg || *end || address < 0 || address > 255)
                    return UsageError("address '%s' is not a number from 0 to 255", optarg);
                options.address = static_cast<int>(address);
                break;
            }
            case OPT_KIND:
                if (!ParseKinds(optarg, &kinds))
                    return UsageError(
                        "unknown kind '%s' (loco, accessory, function, idle, invalid, partial, "
                        "noise)",
                        optarg);
                break;
            default:
                return ToolOptionError("pelitrax-dump", argv, before);
        }
    }
    if (kinds != 0) options.kinds = kinds;
    if (argc - optind > 1) return UsageError("more than one file given ('%s')", argv[optind + 1]);
    const char* name = optind < argc ? argv[optind] : "Pelitrax.TRC";

    int fd = 0;
    if (std::strcmp(name, "-") != 0) {
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "pelitrax-dump: %s: %s\n", name, std::strerror(errno));
            return DUMP_EXIT_IO;
        }
    }
    if (follow) {
        CatchStopSignals();
        options.stop = &StopRequested;
    }
    OpenTraceReader(&Reader, fd, follow, fd == 0 ? nullptr : name);
    return RunDump(&Reader, options, name);
}
