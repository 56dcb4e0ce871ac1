// Reading back what the recorder wrote: whole files, and the packet records
// of a trace file (7-byte header record, then time | 0x65 0x4F | length |
// characters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

// A whole file; "" if it cannot be read.
std::string Contents(const std::string& path);

struct Record {
    std::uint32_t time;
    Bytes chars;
};

// The packet records of a trace file's contents; a malformed header or
// record fails the test.
std::vector<Record> PacketRecords(const std::string& file);

}  // namespace support
