// A real pseudo-terminal for tests, tools and the bench: the caller keeps the
// master (the far end of the line), and the slave's path is handed to
// whatever opens it (the component as its port, the trace log as its file).
// Free of GoogleTest. Opening throws std::runtime_error with the system's
// text; every read and write has a time limit and says with its result
// whether it did all it was asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/WaitLimits.h"

namespace testsupport {

struct PtyOptions {
    // The master's reads and writes never block (the far side's own loops
    // rely on it); a blocking master is what a plain reader of a log sees.
    bool nonBlocking = true;
    // The line passes bytes unchanged both ways, set before anyone opens the
    // slave, so that bytes written before the port opens wait there as sent.
    bool raw = false;
    // The slave stays open for as long as the Pty lives, so that the master
    // never sees a hang-up (EIO) while the code under test has it closed. A
    // plain descriptor takes no lock: an exclusive opening still works.
    bool holdSlave = false;
};

class Pty {
  public:
    explicit Pty(PtyOptions options = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Writes every byte, waiting for room; false when an error or the limit
    // comes first.
    bool WriteAll(std::span<const std::uint8_t> bytes, unsigned limitMs = kLimitMs);
    bool WriteAll(std::string_view text, unsigned limitMs = kLimitMs);
    // Reads until `count` bytes came, an error, or the limit; returns what came.
    std::string Read(size_t count, unsigned limitMs = kLimitMs);
    std::vector<std::uint8_t> ReadBytes(size_t count, unsigned limitMs = kLimitMs);
    // Fills all of `into`; false when an error or the limit comes first.
    bool ReadExactly(std::span<char> into, unsigned limitMs = kLimitMs);
    // What waits now, without waiting.
    std::string ReadAvailable();
    // Reads whatever arrives until nothing more comes for `quietMs`.
    std::string Drain(unsigned quietMs);
    // True once the master has something to read (or hangs up), within the limit.
    bool WaitReadable(unsigned limitMs = kLimitMs);
    // Closes the master: the slave sees the far side vanish.
    void CloseMaster();

  private:
    size_t ReadInto(char* data, size_t size, unsigned limitMs);

    int master_ = -1;
    int heldSlave_ = -1;
    std::string slavePath_;
};

// How many bytes a pty slave in raw mode takes in one write while nobody
// reads the far side: the most a single write can hand the device.
size_t PtyWriteCapacity();

}  // namespace testsupport
