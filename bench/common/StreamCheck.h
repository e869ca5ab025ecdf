// The owner's side of a received stream: checks each chunk against the
// pattern at its offset, counts what came, and notes when the count first
// reached `target`. Its counters are atomic, for receivers that run on a
// reader thread while the owner watches.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/Clock.h"
#include "support/Stream.h"

namespace bench {

class StreamCheck {
  public:
    StreamCheck(const testsupport::ByteStream& pattern, uint64_t target)
        : pattern_(pattern), target_(target) {}

    // Returns true when this chunk made the count reach the target.
    bool take(const uint8_t* data, size_t size) {
        const uint64_t offset = received_.load(std::memory_order_relaxed);
        if (const size_t bad = pattern_.Mismatches(offset, data, size)) bad_ += bad;
        const uint64_t total = offset + size;
        received_.store(total, std::memory_order_release);
        if (offset < target_ && total >= target_) {
            reachedNs_.store(NowNs(), std::memory_order_release);
            return true;
        }
        return false;
    }

    uint64_t received() const { return received_.load(std::memory_order_acquire); }
    bool reached() const { return received() >= target_; }
    uint64_t bad() const { return bad_.load(); }
    uint64_t target() const { return target_; }
    int64_t reachedNs() const { return reachedNs_.load(std::memory_order_acquire); }

  private:
    const testsupport::ByteStream& pattern_;
    const uint64_t target_;
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> bad_{0};
    std::atomic<int64_t> reachedNs_{0};
};

}  // namespace bench
