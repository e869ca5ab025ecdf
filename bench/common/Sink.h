// A far side that reads one pty master and checks every byte against the
// pattern: the receiving end of tx and of the send-latency probe. It notes
// when the last read returned, and calls `progress` each time the count
// crosses another multiple of `wakeEvery` bytes (the owner waits on that).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/FarSideThread.h"
#include "support/Stream.h"

namespace bench {

class Sink {
  public:
    Sink(int master, const testsupport::ByteStream& pattern, uint64_t wakeEvery,
         std::function<void()> progress);

    void start();
    void stop() { thread_.stop(); }
    int64_t cpuNs() const { return thread_.cpuNs(); }
    uint64_t received() const { return received_.load(std::memory_order_acquire); }
    uint64_t mismatches() const { return mismatches_.load(); }
    // Monotonic time at which the read that brought the last byte returned.
    int64_t lastArrivalNs() const { return lastArrivalNs_.load(std::memory_order_acquire); }

  private:
    void run();

    const int master_;
    const testsupport::ByteStream& pattern_;
    const uint64_t wakeEvery_;
    const std::function<void()> progress_;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> mismatches_{0};
    std::atomic<int64_t> lastArrivalNs_{0};
    FarSideThread thread_;  // last: joined before the state above goes
};

}  // namespace bench
