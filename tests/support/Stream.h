// The byte streams of the tests and the bench: one generator for all. Every
// 8-byte record of a stream holds its own index and a check that depends on
// the stream's seed, so a receiver can tell exactly what it got (StreamCheck):
// the bytes in order, a gap, bytes from earlier in the stream coming again,
// or bytes from no stream at all. Any byte is computable at its offset, so a
// long stream is made and checked as it goes, without a copy; a lost, doubled
// or shifted run of bytes shows at once. Zero bytes occur. Free of GoogleTest,
// for the bench too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace testsupport {

// The byte at `offset` of the stream `seed`.
char StreamByte(uint64_t offset, uint32_t seed);
// `size` bytes of the stream from `offset`.
std::string StreamBytes(uint64_t offset, size_t size, uint32_t seed);

// The record (8 bytes, least significant first) with index `index`.
uint64_t StreamRecord(uint64_t index, uint32_t seed);
constexpr uint64_t kNoRecord = std::numeric_limits<uint64_t>::max();
// The index a record of stream `seed` holds, or kNoRecord when `record` is no
// record of that stream.
uint64_t StreamRecordIndex(uint64_t record, uint32_t seed);

// One stream for the code that makes and checks many bytes at a time (far
// sides that stream as fast as a line goes, receivers that keep up with
// them), as bytes or as text: each byte mapped into '!'..'~', for a window
// that shows what it receives (no zero, no line break).
class ByteStream {
  public:
    explicit ByteStream(uint32_t seed = 0, bool text = false);

    // Copies `size` bytes of the stream, from `offset` on, to `out`.
    void Fill(uint64_t offset, uint8_t* out, size_t size) const;
    // The number of bytes in data[0, size) that differ from the stream at `offset`.
    size_t Mismatches(uint64_t offset, const uint8_t* data, size_t size) const;

  private:
    // `count` whole records from record `index` on.
    void FillRecords(uint64_t index, uint8_t* out, size_t count) const;

    bool text_;
    uint64_t scramble_;  // the seed's parts of every record
    uint32_t key_;
    uint16_t low_[256];  // the low part of the check, by the index's low byte
};

// Bytes of every value, 0 to 255 in order, then stream 0 from there on: for
// checks that every value passes unchanged.
std::string EveryByteValue(size_t size);

}  // namespace testsupport
