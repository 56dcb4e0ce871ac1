// truth-check: pelitrax-dump --format json on standard input against the
// commands that were sent; names every packet shown that none of them
// decodes into.
//
//   truth-check TRUTH < dump.json
//
// TRUTH: a line per command sent, anything then " # COMMAND" in
// pelitrax-sim --log's words ("loco 34 mm2 f0 on speed 4 reverse"); lines
// that begin with '#' are comments.  Exit status 0 when every packet
// shown was sent, 1 when one was not, 2 for a TRUTH that cannot be read
// or names no command.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/dump/tests/command_fields.h"

namespace {

using Fields = std::map<std::string, std::string>;

bool IsSent(const std::string& line, const std::vector<Fields>& sent) {
    for (const Fields& fields : sent) {
        bool all = true;
        for (const auto& [name, value] : fields)
            all = all && command_fields::Field(line, name) == value;
        if (all) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: truth-check TRUTH < dump.json\n");
        return 2;
    }
    std::ifstream truth(argv[1]);
    std::vector<Fields> sent;
    for (std::string line; std::getline(truth, line);) {
        const size_t at = line.find(" # ");
        if (line.empty() || line[0] == '#' || at == std::string::npos) continue;
        sent.push_back(command_fields::Expected(line.substr(at + 3)));
    }
    if (sent.empty()) {
        std::fprintf(stderr, "truth-check: %s: no command sent\n", argv[1]);
        return 2;
    }
    int neverSent = 0;
    for (std::string line; std::getline(std::cin, line);) {
        const std::string kind = command_fields::Field(line, "kind");
        if (kind == "\"header\"" || kind == "\"noise\"") continue;
        if (IsSent(line, sent)) continue;
        neverSent++;
        std::printf("never sent: %s\n", line.c_str());
    }
    return neverSent == 0 ? 0 : 1;
}
