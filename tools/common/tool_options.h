// Command-line errors of the companion tools (pelitrax-sim, pelitrax-dump),
// which both parse with getopt_long and opterr = 0, so that every usage
// error takes one form: "PROGRAM: what is wrong" and the pointer to
// --help on stderr, and the tool's usage status (2) for main() to return.
//
//   ToolUsageError    print a usage error, return the usage status
//   ToolOptionError   the same for the option getopt_long just refused
//   FailedOption      that option as the user wrote it
#pragma once

#include <cstddef>

// The exit status of a usage error in both tools.
constexpr int TOOL_EXIT_USAGE = 2;

// Prints "PROGRAM: " and the message on stderr, then "Try 'PROGRAM --help'
// for more information."; returns TOOL_EXIT_USAGE.
__attribute__((format(printf, 2, 3))) int ToolUsageError(const char* program, const char* format,
                                                         ...);

// "unknown or incomplete option '--x'" through ToolUsageError; `before` is
// optind before the getopt_long call that returned '?' or ':'.
int ToolOptionError(const char* program, char** argv, int before);

// A long option as written (with any "=value"), a short one by optopt.
void FailedOption(char** argv, int before, char* name, size_t size);
