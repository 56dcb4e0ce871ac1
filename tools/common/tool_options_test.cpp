// The tools' usage errors: the message's form and the option getopt_long
// refused, as the user wrote it.
#include "tools/common/tool_options.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolUsageError, NamesTheProgramAndPointsToHelp) {
    testing::internal::CaptureStderr();
    const int status = ToolUsageError("pelitrax-x", "--rate needs a number, not '%s'", "fast");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelitrax-x: --rate needs a number, not 'fast'\n"
              "Try 'pelitrax-x --help' for more information.\n");
    EXPECT_EQ(status, 2);  // the tools' usage status
}

// Runs getopt_long over `args` until it refuses one, then reports it.
std::string Refused(std::vector<std::string> args) {
    static const option longOptions[] = {
        {"all", no_argument, nullptr, 'a'},
        {"format", required_argument, nullptr, 'F'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // glibc: start afresh, also inside a cluster
    opterr = 0;
    for (int c, before = optind; (c = getopt_long(static_cast<int>(args.size()), argv.data(),
                                                  "ao:", longOptions, nullptr)) != -1;
         before = optind) {
        if (c != '?' && c != ':') continue;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ToolOptionError("tool", argv.data(), before), TOOL_EXIT_USAGE);
        return testing::internal::GetCapturedStderr();
    }
    return "(nothing refused)";
}

TEST(ToolOptionError, ReportsTheOptionAsWritten) {
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    const Case cases[] = {
        {{"tool", "--bogus"}, "--bogus"},
        {{"tool", "--bogus=3"}, "--bogus=3"},      // with its value
        {{"tool", "--format"}, "--format"},        // a long option without its argument
        {{"tool", "-x"}, "-x"},                    // an unknown short one
        {{"tool", "-ax"}, "-x"},                   // inside a cluster, not the cluster
        {{"tool", "-a", "-o"}, "-o"},              // a short one without its argument
        {{"tool", "file", "-a", "--no"}, "--no"},  // after an operand, which is permuted
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Refused(c.args), std::string("tool: unknown or incomplete option '") + c.option +
                                       "'\nTry 'tool --help' for more information.\n")
            << c.args.back();
    }
}

}  // namespace
