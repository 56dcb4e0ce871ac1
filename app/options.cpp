// The recorder's command line; see options.h.
#include "app/options.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "app/app.h"

const char UsageText[] =
    "Usage: pelitrax [OPTION]... [PORT]\n"
    "Record the Maerklin Digital track signal from a serial port into a trace file.\n"
    "\n"
    "PORT is 1 to 8 for COM1 to COM8 (default 1; COMn is the device named by\n"
    "$PELITRAX_COMn, else /dev/ttyS(n-1)), the name of a terminal device in\n"
    "/dev, such as ttyUSB0, or its path, such as /dev/serial/by-id/usb-...\n"
    "\n"
    "  -o, --output FILE   write the trace to FILE (default Pelitrax.TRC, replaced)\n"
    "  -n, --no-clobber    do not replace an existing trace file\n"
    "  -q, --quiet         no status line on standard error\n"
    "  -h, --help          show this text and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Esc ends the recording (so do SIGTERM and SIGHUP); a summary follows.\n";

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void Refuse(RunOptions* options, const char* format, const char* what) {
    options->action = RunAction::UsageError;
    std::snprintf(options->problem, sizeof options->problem, format, what);
}

// A long option; `value` is what follows '=' in --output=FILE, or null.
// Returns how many of the following arguments it took.
int TakeLongOption(const char* name, const char* value, const char* next, RunOptions* options) {
    if (std::strcmp(name, "output") == 0) {
        if (value == nullptr) value = next;
        if (value == nullptr || value[0] == 0) {
            Refuse(options, "option '--%s' needs a file name", name);
            return 0;
        }
        options->traceName = value;
        return value == next ? 1 : 0;
    }
    bool known = true;
    if (std::strcmp(name, "help") == 0) {
        options->action = RunAction::Help;
    } else if (std::strcmp(name, "version") == 0) {
        options->action = RunAction::Version;
    } else if (std::strcmp(name, "no-clobber") == 0) {
        options->noClobber = true;
    } else if (std::strcmp(name, "quiet") == 0) {
        options->quiet = true;
    } else {
        known = false;
        Refuse(options, "unrecognised option '--%s'", name);
    }
    if (known && value != nullptr) Refuse(options, "option '--%s' takes no value", name);
    return 0;
}

// A cluster of short options after its '-'; returns how many of the
// following arguments it took (the file of a final -o).
int TakeShortOptions(const char* letters, const char* next, RunOptions* options) {
    for (const char* p = letters; *p != 0; ++p) {
        switch (*p) {
            case 'h':
                options->action = RunAction::Help;
                break;
            case 'n':
                options->noClobber = true;
                break;
            case 'q':
                options->quiet = true;
                break;
            case 'o':
                if (p[1] != 0) {
                    options->traceName = p + 1;
                    return 0;
                }
                if (next == nullptr || next[0] == 0) {
                    Refuse(options, "option '-%s' needs a file name", "o");
                    return 0;
                }
                options->traceName = next;
                return 1;
            default: {
                char letter[2] = {*p, 0};
                Refuse(options, "invalid option '-%s'", letter);
                return 0;
            }
        }
    }
    return 0;
}

constexpr long long PORT_COUNT = 8;

// Where a port number's digits begin: past the white space and one sign,
// whether '-' is stored in `negative`.
const char* DigitsOf(const char* argument, bool* negative) {
    const char* p = argument;
    while (IsSpace(*p)) ++p;
    *negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    return p;
}

// Whether it reads as a number at all: a digit after the white space and
// the sign.
bool IsPortNumber(const char* argument) {
    bool negative;
    const char* digits = DigitsOf(argument, &negative);
    return *digits >= '0' && *digits <= '9';
}

// The value of the number; 0 without digits.  Digits beyond the range of an
// int saturate: such a number is never a port number, so it selects COM1
// like every other out-of-range value.
long long PortNumberValue(const char* argument) {
    bool negative;
    long long value = 0;
    for (const char* p = DigitsOf(argument, &negative); *p >= '0' && *p <= '9'; ++p) {
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

// The first argument that is no option picks the port.  A name that is
// neither a number nor a device is refused rather than read as COM1: that
// would record from whatever COM1 leads to, often the console.
void TakePortArgument(const char* argument, RunOptions* options) {
    options->portArgument = argument;
    if (std::strchr(argument, '/') != nullptr) {
        options->portPath = argument;
        return;
    }
    if (IsPortNumber(argument)) {
        long long number = PortNumberValue(argument);
        options->portIndex = PortIndexFromArgument(argument);
        options->portNumberOutOfRange = number < 1 || number > PORT_COUNT;
        return;
    }
    int length =
        std::snprintf(options->devicePath, sizeof options->devicePath, "/dev/%s", argument);
    if (argument[0] != 0 && length < DEVICE_NAME_SIZE && IsCharacterDevice(options->devicePath)) {
        options->portPath = options->devicePath;
        return;
    }
    Refuse(options,
           "'%.64s' is no port: give 1 to 8 for COM1 to COM8, the name of a terminal "
           "device in /dev (ttyUSB0) or its path (/dev/ttyUSB0)",
           argument);
}

}  // namespace

int PortIndexFromArgument(const char* argument) {
    long long number = PortNumberValue(argument);
    return (number >= 1 && number <= PORT_COUNT) ? static_cast<int>(number - 1) : 0;
}

void ParseArguments(int argc, char** argv, RunOptions* options) {
    *options = RunOptions{};
    options->action = RunAction::Record;
    bool portTaken = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc && options->action != RunAction::UsageError; ++i) {
        const char* argument = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!optionsEnded && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && std::strncmp(argument, "--", 2) == 0) {
            char name[64];
            const char* equals = std::strchr(argument + 2, '=');
            size_t length = equals != nullptr ? static_cast<size_t>(equals - argument - 2)
                                              : std::strlen(argument + 2);
            if (length >= sizeof name) length = sizeof name - 1;
            std::memcpy(name, argument + 2, length);
            name[length] = 0;
            i += TakeLongOption(name, equals != nullptr ? equals + 1 : nullptr, next, options);
        } else if (!optionsEnded && argument[0] == '-' && IsLetter(argument[1])) {
            i += TakeShortOptions(argument + 1, next, options);
        } else if (!portTaken) {
            TakePortArgument(argument, options);
            portTaken = true;
        }
    }
}
