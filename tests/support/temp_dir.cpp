// The temporary folder; see temp_dir.h.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace support {

TempDir::TempDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) != nullptr) {
        path = buffer.data();
    } else {
        ADD_FAILURE() << "cannot make " << pattern;
    }
}

TempDir::~TempDir() {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) ADD_FAILURE() << "cannot remove " << path << ": " << error.message();
}

}  // namespace support
