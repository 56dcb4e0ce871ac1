// The tools' usage errors; see tool_options.h.
#include "tools/common/tool_options.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

int ToolUsageError(const char* program, const char* format, ...) {
    std::fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
    return TOOL_EXIT_USAGE;
}

int ToolOptionError(const char* program, char** argv, int before) {
    char option[64];
    FailedOption(argv, before, option, sizeof option);
    return ToolUsageError(program, "unknown or incomplete option '%s'", option);
}

// Inside a cluster such as -qa optind has not moved on yet, and
// argv[optind - 1] is the argument before it.
void FailedOption(char** argv, int before, char* name, size_t size) {
    const char* arg = optind > before ? argv[optind - 1] : "";
    if (std::strncmp(arg, "--", 2) == 0)
        std::snprintf(name, size, "%s", arg);
    else
        std::snprintf(name, size, "-%c", optopt);
}
