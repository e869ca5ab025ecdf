// Test data with no short period, so that a lost, repeated or shifted run of
// bytes shows at once; computable at any offset, so that a long stream can be
// checked as it arrives without keeping a copy. Zero bytes occur in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

inline char PatternByte(uint64_t offset, uint32_t seed = 0) {
    const uint32_t x = static_cast<uint32_t>(offset) ^ static_cast<uint32_t>(offset >> 32);
    return static_cast<char>(((x + seed) * 2654435761u) >> 24);
}

inline std::string Pattern(size_t size, uint32_t seed = 0, uint64_t from = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = PatternByte(from + i, seed);
    return bytes;
}

}  // namespace testsupport
