// Reading traces back; see trace_records.h.
#include "tests/support/trace_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace support {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Record> PacketRecords(const std::string& file) {
    std::vector<Record> records;
    EXPECT_GE(file.size(), 7u) << "no header record";
    if (file.size() < 7) return records;
    EXPECT_EQ(file.substr(4, 3), std::string("\x65\x05\x00", 3));
    size_t at = 7;
    while (at + 7 <= file.size()) {
        Record r;
        std::memcpy(&r.time, file.data() + at, 4);
        EXPECT_EQ(file.substr(at + 4, 2), "\x65\x4F") << "record at byte " << at;
        size_t n = static_cast<std::uint8_t>(file[at + 6]);
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, 18u);
        if (at + 7 + n > file.size()) break;
        r.chars.assign(file.begin() + at + 7, file.begin() + at + 7 + n);
        records.push_back(r);
        at += 7 + n;
    }
    EXPECT_EQ(at, file.size()) << "a truncated record";
    return records;
}

}  // namespace support
