// A real pseudo-terminal for tests: the test keeps the master, and the
// slave's path is handed to whatever opens it (the component as its port, the
// trace log as its file). The slave starts in raw mode, so bytes pass
// unchanged. Every read has a time limit.
#pragma once

#include <cstddef>
#include <string>

#include "TestLimits.h"

namespace testsupport {

class PtyPair {
  public:
    PtyPair();  // fails the current test when no pty can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Reads from the master until `size` bytes have come or `limitMs` passed;
    // returns what came.
    std::string Read(size_t size, unsigned limitMs = kLimitMs);

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace testsupport
