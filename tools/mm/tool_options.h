// Command-line help shared by the companion tools (pelitrax-sim,
// pelitrax-dump), which both parse with getopt_long and opterr = 0.
//
//   FailedOption   the option getopt_long just refused, as the user wrote it
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

// A long option as written (with any "=value"), a short one by optopt.
// `before` is optind before the call: inside a cluster such as -qa optind
// has not moved on yet, and argv[optind - 1] is the argument before it.
inline void FailedOption(char** argv, int before, char* name, size_t size) {
    const char* arg = optind > before ? argv[optind - 1] : "";
    if (std::strncmp(arg, "--", 2) == 0)
        std::snprintf(name, size, "%s", arg);
    else
        std::snprintf(name, size, "-%c", optopt);
}
