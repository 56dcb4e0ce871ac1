// A pseudo-terminal pair for a test; both ends close with the object.
#pragma once

#include <string>

namespace support {

struct PtyPair {
    PtyPair();  // a failed openpty is a test failure and leaves -1 in both
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void CloseMaster();  // what unplugging an adapter looks like to the slave's reader
    void CloseSlave();

    int master = -1;
    int slave = -1;
    std::string slavePath;
};

}  // namespace support
