// The signal generator's log (pelitrax-sim --log): one line per packet copy
// sent, "MS COPY KIND COUNT XX XX ..." with, under --line, "!FAULTS" where
// a fault touched the copy, and " # COMMAND".
#pragma once

#include <string>
#include <vector>

#include "tests/support/trace_records.h"

namespace support {

struct Sent {
    double ms;  // send time of the copy's last character
    int copy;
    std::string kind;  // "loco", "accessory", ...
    Bytes chars;
    std::string faults;   // after '!' (--line only); empty: untouched
    std::string command;  // what follows " # ", the command the copy carries
};

// Every copy in the log at `path`; comment lines and empty lines are
// skipped, a line that does not parse fails the test.
std::vector<Sent> ReadGeneratorLog(const std::string& path);

}  // namespace support
