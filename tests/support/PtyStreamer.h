// Streams pattern bytes into a pseudo-terminal's master as fast as the
// device takes them, from a thread of its own, until a total is written, the
// far side fails, or it is stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Win32Internal.h"

namespace testsupport {

class PtyStreamer {
  public:
    PtyStreamer(int master, uint64_t total, uint32_t seed = 0);
    ~PtyStreamer();  // stops and joins
    PtyStreamer(const PtyStreamer&) = delete;
    PtyStreamer& operator=(const PtyStreamer&) = delete;

    void Stop();
    // Set when the streamer has finished, failed or been stopped.
    HANDLE Done() const { return done_; }
    uint64_t Written() const { return written_.load(); }

  private:
    void Run(int master, uint64_t total, uint32_t seed);
    int stop_[2] = {-1, -1};
    HANDLE done_;
    std::atomic<uint64_t> written_{0};
    std::thread thread_;
};

}  // namespace testsupport
