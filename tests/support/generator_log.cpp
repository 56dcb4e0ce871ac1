// Reading the generator's log; see generator_log.h.
#include "tests/support/generator_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace support {

std::vector<Sent> ReadGeneratorLog(const std::string& path) {
    std::vector<Sent> sent;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t hash = line.find(" # ");
        std::istringstream fields(line.substr(0, hash));
        Sent s;
        if (hash != std::string::npos) s.command = line.substr(hash + 3);
        int count = 0;
        fields >> s.ms >> s.copy >> s.kind >> count;
        for (int i = 0; i < count; ++i) {
            unsigned value;
            fields >> std::hex >> value;
            s.chars.push_back(static_cast<std::uint8_t>(value));
        }
        EXPECT_FALSE(fields.fail()) << line;
        std::string mark;
        if (fields >> mark) {
            EXPECT_EQ(mark[0], '!') << line;
            s.faults = mark.substr(1);
        }
        sent.push_back(s);
    }
    return sent;
}

}  // namespace support
