// The bytes a far side sends and a receiver checks: a fixed pseudo-random
// sequence whose period (a prime) is no multiple of any chunk size, so a lost,
// doubled or reordered chunk shows as bytes that differ from the pattern at
// their offset in the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class Pattern {
  public:
    // All 256 byte values, or only printable ASCII (for a window that shows
    // text: no zero, no line breaks).
    explicit Pattern(bool printable = false);

    // Copies `size` bytes of the stream, from `offset` on, to `out`.
    void fill(uint64_t offset, uint8_t* out, size_t size) const;
    // The number of bytes in data[0, size) that differ from the stream at `offset`.
    size_t mismatches(uint64_t offset, const uint8_t* data, size_t size) const;

  private:
    static constexpr size_t kPeriod = 65521;
    static constexpr size_t kSpan = 65536;  // the longest piece handled at once
    std::vector<uint8_t> table_;            // one period, then kSpan bytes more
};

}  // namespace bench
