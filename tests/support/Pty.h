// A pseudo-terminal pair for tests: the test holds the master (the far end of
// the line), the code under test opens the slave by its path.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TestLimits.h"

namespace testsupport {

class Pty {
  public:
    // Opens a new master (non-blocking) and unlocks its slave. Throws
    // std::runtime_error when the system has no pseudo-terminals left.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }

    // Writes every byte to the master, waiting for room up to `limit`;
    // false when it could not.
    bool write(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit = kLimit);
    bool write(const std::string& text) {
        return write(std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Reads until `count` bytes came or `limit` passed; returns what came.
    std::vector<uint8_t> read(size_t count, std::chrono::milliseconds limit);
    // Reads whatever is waiting now, without waiting.
    std::vector<uint8_t> drain();
    // Closes the master: the slave sees the far side vanish.
    void closeMaster();

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace testsupport
