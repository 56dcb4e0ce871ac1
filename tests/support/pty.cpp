// The pseudo-terminal pair; see pty.h.
#include "tests/support/pty.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace support {

PtyPair::PtyPair() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        master = slave = -1;
        return;
    }
    slavePath = ::ttyname(slave);
}

PtyPair::~PtyPair() {
    CloseMaster();
    CloseSlave();
}

void PtyPair::CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
}

void PtyPair::CloseSlave() {
    if (slave >= 0) ::close(slave);
    slave = -1;
}

}  // namespace support
