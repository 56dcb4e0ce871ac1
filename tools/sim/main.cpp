// pelitrax-sim: plays a Märklin-Motorola track signal, as the recorder's
// UART at 38400 bit/s, 6N1 receives it, into a serial device or a
// pseudo-terminal.
//
// Run sequence: read the options and the scenario, open the output (a pty
// prints its slave's path), play until the scenario, duration or count
// ends or SIGTERM/SIGINT arrives, close.  Exit 0, 1 on a runtime error,
// 2 on a usage error.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/common/tool_options.h"
#include "tools/sim/central.h"
#include "tools/sim/output.h"
#include "tools/sim/play.h"
#include "tools/sim/scenario.h"

namespace {

constexpr long SIM_MAX_FILE = 1L << 20;

volatile sig_atomic_t StopRequested = 0;

// Large: 4096 steps.  Process-wide so that it lives outside the stack.
SimScenario Scenario;
SimCentral Central;

const char* const HelpText =
    "Usage: pelitrax-sim (--pty | --device PATH) [OPTION]... [COMMAND]...\n"
    "Plays a Maerklin-Motorola track signal as a UART at 38400 bit/s, 6N1 receives it:\n"
    "0x3F for a short and 0x00 for a long locomotive bit, one character per accessory trit;\n"
    "with --line, the characters that a UART makes of the real track waveform.\n"
    "\n"
    "  --pty              open a pseudo-terminal, print its slave's path, play into it\n"
    "  --device PATH      write to PATH (a tty is set to 38400 6N1 raw; - is stdout)\n"
    "  --scenario FILE    play the commands in FILE (before any COMMAND arguments)\n"
    "  --rate X           play X times faster than real time (0.000001 to 1000000);\n"
    "                     'max': no pauses at all\n"
    "  --duration TIME    stop after TIME of signal (s unless ms or us is given)\n"
    "  --count N          stop after N double packets\n"
    "  --gap MS           silence of MS milliseconds after every double packet\n"
    "  --drop RATE        lose each character with probability RATE (0..1)\n"
    "  --glitch RATE      flip one bit of each character with probability RATE\n"
    "  --insert RATE      a spurious character before each one with probability RATE\n"
    "  --seed N           seed for all faults and the jitter (default 1)\n"
    "  --line             render the track waveform and receive it with a model UART\n"
    "  --accessory-form waveform|direct   accessories as 104 us bits (the default with\n"
    "                     --line) or one 0x37/0x04/0x34 character a trit (the default)\n"
    "  --jitter US        with --line: move each pulse by up to +-US microseconds\n"
    "  --spikes N         with --line: N spikes of 10 to 30 us a second, on average\n"
    "  --dcc RATE         with --line: a DCC packet after a double packet, probability RATE\n"
    "  --mfx RATE         with --line: the same for an mfx-like burst\n"
    "  --invert           with --line: the interface wired the other way round\n"
    "  --log FILE         one line per packet copy written: time in ms, copy, kind,\n"
    "                     count, characters in hex, '!' and the faults that touched\n"
    "                     it (--line only), '#' and the command\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "COMMANDs (also one a line in a scenario file, or separated by ';'):\n"
    "  loco ADDR [mm1|mm2] [speed 0..14] [forward|reverse|change] [f0..f4 on|off]...\n"
    "  accessory N red|green [on|off]     accessory decoder D output 0..7 [on|off]\n"
    "  pause TIME    silence TIME    repeat N    stop\n"
    "Without commands a built-in scenario of a few locomotives and turnouts plays.\n"
    "The play runs until the scenario stops, --duration or --count is reached, or\n"
    "SIGTERM or SIGINT arrives.\n";

void OnSignal(int) {
    StopRequested = 1;
}

int Usage(const char* format, const char* what) {
    return ToolUsageError("pelitrax-sim", format, what);
}

bool ParseRate(const char* text, double* value, double high) {
    char* end;
    errno = 0;
    *value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(*value) && *value >= 0 &&
           *value <= high;
}

bool ParseCount(const char* text, long long* value) {
    char* end;
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

// Reads a whole scenario file, its byte count into `size`; nullptr after a
// message (runtime error).
char* ReadFile(const char* path, size_t* size) {
    FILE* file = std::fopen(path, "r");
    if (!file) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(SIM_MAX_FILE + 1));
    const size_t n = text ? std::fread(text, 1, SIM_MAX_FILE + 1, file) : 0;
    const bool failed = !text || std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed || n > static_cast<size_t>(SIM_MAX_FILE)) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", path,
                     failed ? std::strerror(error) : "file larger than 1 MiB");
        std::free(text);
        return nullptr;
    }
    text[n] = '\0';
    *size = n;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    enum {
        OPT_PTY = 256,
        OPT_DEVICE,
        OPT_SCENARIO,
        OPT_RATE,
        OPT_DURATION,
        OPT_COUNT,
        OPT_GAP,
        OPT_DROP,
        OPT_GLITCH,
        OPT_SEED,
        OPT_INSERT,
        OPT_LINE,
        OPT_ACCESSORY_FORM,
        OPT_JITTER,
        OPT_SPIKES,
        OPT_DCC,
        OPT_MFX,
        OPT_INVERT,
        OPT_LOG,
        OPT_HELP,
        OPT_VERSION
    };
    static const option longOptions[] = {
        {"pty", no_argument, nullptr, OPT_PTY},
        {"device", required_argument, nullptr, OPT_DEVICE},
        {"scenario", required_argument, nullptr, OPT_SCENARIO},
        {"rate", required_argument, nullptr, OPT_RATE},
        {"duration", required_argument, nullptr, OPT_DURATION},
        {"count", required_argument, nullptr, OPT_COUNT},
        {"gap", required_argument, nullptr, OPT_GAP},
        {"drop", required_argument, nullptr, OPT_DROP},
        {"glitch", required_argument, nullptr, OPT_GLITCH},
        {"seed", required_argument, nullptr, OPT_SEED},
        {"insert", required_argument, nullptr, OPT_INSERT},
        {"line", no_argument, nullptr, OPT_LINE},
        {"accessory-form", required_argument, nullptr, OPT_ACCESSORY_FORM},
        {"jitter", required_argument, nullptr, OPT_JITTER},
        {"spikes", required_argument, nullptr, OPT_SPIKES},
        {"dcc", required_argument, nullptr, OPT_DCC},
        {"mfx", required_argument, nullptr, OPT_MFX},
        {"invert", no_argument, nullptr, OPT_INVERT},
        {"log", required_argument, nullptr, OPT_LOG},
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };

    // Step 1: the options.
    SimOptions options = {};
    options.rate = 1.0;
    options.durationUs = -1;
    options.count = -1;
    SimLineOptions& line = options.line;
    line.seed = 1;
    const char* accessoryForm = nullptr;
    bool lineOnly = false;  // an option that means something only with --line
    bool pty = false;
    const char* device = nullptr;
    const char* scenarioFile = nullptr;
    const char* logFile = nullptr;
    long long gapUs = 0;
    opterr = 0;
    for (int opt, before = optind;
         (opt = getopt_long(argc, argv, "+h", longOptions, nullptr)) != -1; before = optind) {
        switch (opt) {
            case OPT_PTY:
                pty = true;
                break;
            case OPT_DEVICE:
                device = optarg;
                break;
            case OPT_SCENARIO:
                scenarioFile = optarg;
                break;
            case OPT_RATE:
                if (std::strcmp(optarg, "max") == 0)
                    options.rate = 0;
                else if (!ParseRate(optarg, &options.rate, SIM_RATE_HIGHEST) ||
                         options.rate < SIM_RATE_LOWEST)
                    return Usage(
                        "--rate needs a number from 0.000001 to 1000000 or 'max', not '%s'",
                        optarg);
                break;
            case OPT_DURATION:
                if (!SimParseTime(optarg, 1000000, &options.durationUs))
                    return Usage("--duration needs a time such as 5 or 500ms, not '%s'", optarg);
                break;
            case OPT_COUNT:
                if (!ParseCount(optarg, &options.count))
                    return Usage("--count needs a whole number, not '%s'", optarg);
                break;
            case OPT_GAP:
                if (!SimParseTime(optarg, 1000, &gapUs) || gapUs == 0)
                    return Usage("--gap needs a positive number of milliseconds, not '%s'", optarg);
                break;
            case OPT_DROP:
            case OPT_GLITCH:
            case OPT_INSERT:
                if (!ParseRate(optarg,
                               opt == OPT_DROP     ? &line.dropRate
                               : opt == OPT_GLITCH ? &line.glitchRate
                                                   : &line.insertRate,
                               1))
                    return Usage("--drop, --glitch and --insert need a rate from 0 to 1, not '%s'",
                                 optarg);
                break;
            case OPT_LINE:
                line.line = true;
                break;
            case OPT_ACCESSORY_FORM:
                if (std::strcmp(optarg, "waveform") != 0 && std::strcmp(optarg, "direct") != 0)
                    return Usage("--accessory-form needs waveform or direct, not '%s'", optarg);
                accessoryForm = optarg;
                break;
            case OPT_JITTER: {
                double us;
                if (!ParseRate(optarg, &us, 20))
                    return Usage("--jitter needs microseconds from 0 to 20, not '%s'", optarg);
                line.jitterNs = std::llround(us * 1000);
                lineOnly = true;
                break;
            }
            case OPT_SPIKES:
                if (!ParseRate(optarg, &line.spikesPerSecond, 1000))
                    return Usage(
                        "--spikes needs a number of spikes a second from 0 to 1000, not "
                        "'%s'",
                        optarg);
                lineOnly = true;
                break;
            case OPT_DCC:
            case OPT_MFX:
                if (!ParseRate(optarg, opt == OPT_DCC ? &line.dccRate : &line.mfxRate, 1))
                    return Usage("--dcc and --mfx need a rate from 0 to 1, not '%s'", optarg);
                lineOnly = true;
                break;
            case OPT_INVERT:
                line.inverted = true;
                lineOnly = true;
                break;
            case OPT_SEED: {
                long long seed;
                if (!ParseCount(optarg, &seed))
                    return Usage("--seed needs a whole number, not '%s'", optarg);
                line.seed = static_cast<uint64_t>(seed);
                break;
            }
            case OPT_LOG:
                logFile = optarg;
                break;
            case 'h':
            case OPT_HELP:
                std::fputs(HelpText, stdout);
                return 0;
            case OPT_VERSION:
                std::puts("pelitrax-sim 0.4");
                return 0;
            default:
                return ToolOptionError("pelitrax-sim", argv, before);
        }
    }
    if (pty == (device != nullptr)) return Usage("give either --pty or --device PATH%s", "");
    if (lineOnly && !line.line)
        return Usage("--jitter, --spikes, --dcc, --mfx and --invert need --line%s", "");
    line.accessoryWaveform = line.line;
    if (accessoryForm) {
        line.accessoryWaveform = std::strcmp(accessoryForm, "waveform") == 0;
        if (line.accessoryWaveform && !line.line)
            return Usage("--accessory-form waveform needs --line%s", "");
    }

    // Step 2: the scenario, from the file, then the arguments, else the built-in one.
    SimScenarioInit(&Scenario);
    char error[256];
    if (scenarioFile) {
        size_t size = 0;
        char* text = ReadFile(scenarioFile, &size);
        if (!text) return 1;
        const bool ok =
            SimScenarioAddFile(&Scenario, text, size, scenarioFile, error, sizeof error);
        std::free(text);
        if (!ok) return Usage("%s", error);
    }
    for (int i = optind; i < argc; i++) {
        char source[32];
        std::snprintf(source, sizeof source, "argument %d", i - optind + 1);
        if (!SimScenarioAddText(&Scenario, argv[i], source, error, sizeof error))
            return Usage("%s", error);
    }
    if (!scenarioFile && optind == argc &&
        !SimScenarioAddText(&Scenario, SimDefaultScenario, "default scenario", error,
                            sizeof error)) {
        std::fprintf(stderr, "pelitrax-sim: %s\n", error);
        return 1;
    }

    // Step 3: SIGTERM and SIGINT only set a flag; without SA_RESTART they
    // also cut a sleep or a write short.  A closed pipe is a write error.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Step 4: the log and the output.  A pty's path is the one line on
    // stdout, flushed at once for the program that waits for it; where it
    // cannot be written nobody would ever find the pty.  A closed stdout
    // is noticed first, before a file opened here takes its number.
    if (pty && ::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fprintf(stderr, "pelitrax-sim: standard output: %s\n", std::strerror(errno));
        return 1;
    }
    if (logFile) {
        options.log = std::fopen(logFile, "w");
        if (!options.log) {
            std::fprintf(stderr, "pelitrax-sim: %s: %s\n", logFile, std::strerror(errno));
            return 1;
        }
    }
    SimOutput output;
    if (pty ? !SimOpenPty(&output) : !SimOpenDevice(device, &output)) return 1;
    if (pty && (std::printf("%s\n", output.path) < 0 || std::fflush(stdout) != 0)) {
        std::fprintf(stderr, "pelitrax-sim: standard output: %s\n", std::strerror(errno));
        SimClose(&output);
        return 1;
    }

    // Step 5: play.
    SimCentralInit(&Central, &Scenario, gapUs);
    int status = SimPlay(options, &Central, &output, &StopRequested);

    // Step 6: close.
    SimClose(&output);
    // A failed write to the log shows at the latest when it is closed.
    if (options.log && (std::ferror(options.log) | std::fclose(options.log)) != 0) {
        std::fprintf(stderr, "pelitrax-sim: %s: %s\n", logFile, std::strerror(errno));
        status = 1;
    }
    return status;
}
