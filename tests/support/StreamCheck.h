// The checker of the test streams (Stream.h): takes the bytes a receiver got
// and tells exactly what they were, the stream's bytes in order, a gap (bytes
// that never came, the stream going on further along), bytes from earlier in
// the stream coming again, or bytes from no stream at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/Stream.h"

namespace testsupport {

// Checks bytes as they come, without keeping a copy. Single-threaded.
class StreamCheck {
  public:
    static constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

    // Where the stream went on somewhere else than where it should have.
    struct Jump {
        uint64_t at;    // bytes taken before it
        uint64_t from;  // the offset that was due
        uint64_t to;    // the offset that came
    };

    explicit StreamCheck(uint32_t seed) : seed_(seed) {}

    void Take(const char* bytes, size_t count);
    // Starts again at offset 0 of another stream.
    void Restart(uint32_t seed);
    // Bytes still held while looking for the stream again count as foreign.
    void Finish();

    uint64_t Taken() const { return taken_; }      // bytes taken since Restart
    uint64_t InOrder() const { return inOrder_; }  // of them, the stream's own in order
    uint64_t NextOffset() const { return next_; }  // the offset due next
    const std::vector<Jump>& Jumps() const { return jumps_; }
    uint64_t Foreign() const { return foreign_; }  // bytes of no stream
    // Every byte taken so far is the stream's, from offset 0, in order.
    bool Exact() const { return jumps_.empty() && foreign_ == 0 && window_.empty(); }
    // Bytes that never came: the sum of the forward jumps.
    uint64_t Skipped() const;
    // Offset of the first byte that was not the one due, or kNone.
    uint64_t FirstWrong() const { return firstWrong_; }

  private:
    void Resynchronise();
    uint32_t seed_;
    uint64_t taken_ = 0;
    uint64_t inOrder_ = 0;
    uint64_t next_ = 0;
    uint64_t foreign_ = 0;
    uint64_t firstWrong_ = kNone;
    std::vector<Jump> jumps_;
    std::string window_;  // bytes taken since the stream was lost
};

}  // namespace testsupport
