// The recorder's command line.
//
// One argument that is no option selects the port:
//   - a number as the run sequence has always read it (white space, one
//     sign, digits up to the first other character): 1..8 for COM1..COM8;
//     any other number is COM1 as well, which the run says on stderr;
//   - with a '/' in it, the path of the terminal device itself;
//   - otherwise the name of a character device in /dev (ttyUSB0 is
//     /dev/ttyUSB0); a name that is none ("COM2", "abc") is a usage error.
// Only the first such argument counts; later ones are ignored.  Options may
// stand before or after it:
//   -o FILE, --output FILE   the trace file (default Pelitrax.TRC)
//   -n, --no-clobber         an existing trace file is not replaced
//   -q, --quiet              no status line
//   -h, --help, --version    a text on stdout and nothing else
// A '-' followed by a letter is a cluster of short options (-nq, -oFILE),
// "--" followed by a name a long option ("--2" is an unknown one); every
// other argument beginning with '-' is a port argument ("-1" is a number
// outside 1..8).  "--" ends the options.  An unknown option or a missing
// file name is a usage error.
#pragma once

enum class RunAction { Record, Help, Version, UsageError };

// Room for "/dev/" and a device's name, as long as a path may be.
constexpr int DEVICE_NAME_SIZE = 4096;

struct RunOptions {
    RunAction action;
    int portIndex;                      // 0..7, used when portPath is null
    const char* portPath;               // the device from the command line, or null
    const char* portArgument;           // the port argument as given, or null
    bool portNumberOutOfRange;          // a number outside 1..8: COM1 is used
    const char* traceName;              // -o, or null for the default name
    bool noClobber;                     // -n
    bool quiet;                         // -q
    char problem[320];                  // the usage error, for the message
    char devicePath[DEVICE_NAME_SIZE];  // /dev/NAME for a bare device name
};

// The port number argument as the run sequence reads it: leading white
// space, one sign, digits; 1..8 gives the index 0..7, anything else 0.
int PortIndexFromArgument(const char* argument);

// Reads argv[1..argc-1] into `options`; never prints.  A bare device name
// is looked up with IsCharacterDevice.
void ParseArguments(int argc, char** argv, RunOptions* options);

// The usage text, for --help (stdout) and after a usage error (stderr).
extern const char UsageText[];
