/*
 * Builds one period of a xorshift sequence, then copies or compares pieces of the endless stream
 * straight from that table. The state starts from a constant, so two patterns made with the same
 * flag agree at every offset.
 */
#include "common/Pattern.h"

#include <algorithm>
#include <cstring>

namespace bench {

Pattern::Pattern(bool printable) : table_(kPeriod + kSpan) {
    uint32_t state = 0x9E3779B9u;
    for (size_t i = 0; i < kPeriod; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint8_t byte = static_cast<uint8_t>(state >> 11);
        // Maps onto the 94 codes from '!' (33) to '~' (126): byte 255 gives 33 + 67 = 100, which
        // is 'd'.
        table_[i] = printable ? static_cast<uint8_t>('!' + byte % 94) : byte;
    }
    // Lets a piece that starts at the last index, 65520, run for 65536 bytes without wrapping.
    // From i = 65521 on, the source is the copy just written, which continues the period.
    for (size_t i = 0; i < kSpan; ++i) table_[kPeriod + i] = table_[i];
}

void Pattern::fill(uint64_t offset, uint8_t* out, size_t size) const {
    while (size > 0) {
        const size_t piece = std::min(size, kSpan);
        std::memcpy(out, &table_[offset % kPeriod], piece);
        out += piece;
        offset += piece;
        size -= piece;
    }
}

size_t Pattern::mismatches(uint64_t offset, const uint8_t* data, size_t size) const {
    size_t bad = 0;
    while (size > 0) {
        const size_t piece = std::min(size, kSpan);
        const uint8_t* expected = &table_[offset % kPeriod];
        if (std::memcmp(data, expected, piece) != 0) {
            for (size_t i = 0; i < piece; ++i) bad += data[i] != expected[i];
        }
        data += piece;
        offset += piece;
        size -= piece;
    }
    return bad;
}

}  // namespace bench
