// A folder under /tmp for one test, removed with everything in it when the
// object goes, also after a failed assertion.
#pragma once

#include <string>

namespace support {

class TempDir {
  public:
    explicit TempDir(const char* prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;  // empty if it could not be made (a test failure)
};

}  // namespace support
