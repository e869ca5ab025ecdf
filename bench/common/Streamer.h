// A far side that streams the pattern into one or more pty masters, as fast
// as they take it or at a fixed rate, each master its own copy of the stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/FarSideThread.h"
#include "support/Stream.h"

namespace bench {

class Streamer {
  public:
    // bytesPerSecond 0: as fast as the masters take the bytes.
    Streamer(std::vector<int> masters, uint64_t bytesEach, const testsupport::ByteStream& pattern,
             uint64_t bytesPerSecond = 0);
    ~Streamer() = default;

    void start();
    void stop() { thread_.stop(); }
    int64_t cpuNs() const { return thread_.cpuNs(); }
    // Bytes written so far over all masters.
    uint64_t written() const { return written_.load(); }
    // A master refused bytes for good (the slave went away).
    bool failed() const { return failed_.load(); }

  private:
    void run();

    const std::vector<int> masters_;
    const uint64_t bytesEach_;
    const testsupport::ByteStream& pattern_;
    const uint64_t bytesPerSecond_;
    std::atomic<uint64_t> written_{0};
    std::atomic<bool> failed_{false};
    FarSideThread thread_;  // last: joined before the state above goes
};

}  // namespace bench
