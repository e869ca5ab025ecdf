// The far side of a port that commtest opens in its own time: the pty with
// its slave held open by the test too, so that the far side's reads wait for
// the program instead of failing (EIO) while no one has the slave open. A
// plain descriptor takes no lock: the program's exclusive opening still works.
#pragma once

#include <string>

#include "support/Pty.h"

namespace testsupport {

class FarSide : public Pty {
  public:
    FarSide() : Pty({.raw = true, .holdSlave = true}) {}
};

// Reads exactly `count` bytes from the far side.
inline std::string FarSideReads(Pty& peer, size_t count) {
    std::string bytes(count, '\0');
    if (!peer.ReadExactly(bytes)) return "<only part arrived>";
    return bytes;
}

}  // namespace testsupport
