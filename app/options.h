// The recorder's command line.
//
// One argument that is no option selects the port: a number 1..8 for
// COM1..COM8 as the run sequence has always read it (anything else is COM1,
// without a message), or, when it contains a '/', the path of the terminal
// device itself.  Only the first such argument counts; later ones are
// ignored.  Options may stand before or after it:
//   -o FILE, --output FILE   the trace file (default Pelitrax.TRC)
//   -n, --no-clobber         an existing trace file is not replaced
//   -q, --quiet              no status line
//   -h, --help, --version    a text on stdout and nothing else
// A '-' followed by a letter is a cluster of short options (-nq, -oFILE);
// a '-' followed by anything else ("-1", "-") is a port argument, as it
// always was.  "--" ends the options.  An unknown option or a missing file
// name is a usage error.
#pragma once

enum class RunAction { Record, Help, Version, UsageError };

struct RunOptions {
    RunAction action;
    int portIndex;          // 0..7, used when portPath is null
    const char* portPath;   // a device path from the command line, or null
    const char* traceName;  // -o, or null for the default name
    bool noClobber;         // -n
    bool quiet;             // -q
    char problem[160];      // the usage error, for the message
};

// The port number argument as the run sequence reads it: leading white
// space, one sign, digits; 1..8 gives the index 0..7, anything else 0.
int PortIndexFromArgument(const char* argument);

// Reads argv[1..argc-1] into `options`; never prints.
void ParseArguments(int argc, char** argv, RunOptions* options);

// The usage text, for --help (stdout) and after a usage error (stderr).
extern const char UsageText[];
