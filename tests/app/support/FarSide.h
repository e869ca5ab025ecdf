// The far side of a port that commtest opens in its own time: the pty with
// its slave held open by the test too, so that the far side's reads wait for
// the program instead of failing (EIO) while no one has the slave open. A
// plain descriptor takes no lock: the program's exclusive opening still works.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/PtyPeer.h"

namespace testsupport {

class FarSide : public PtyPeer {
  public:
    FarSide() {
        EXPECT_TRUE(MakeSlaveRaw());
        held_ = ::open(SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(held_, 0);
    }
    ~FarSide() {
        if (held_ >= 0) ::close(held_);
    }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

  private:
    int held_ = -1;
};

// Reads exactly `count` bytes from the far side.
inline std::string FarSideReads(PtyPeer& peer, size_t count) {
    std::string bytes(count, '\0');
    if (!peer.ReadExactly(bytes.data(), count)) return "<only part arrived>";
    return bytes;
}

}  // namespace testsupport
