// The streams' records, and the bytes they make.
#include "support/Stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace testsupport {
namespace {

constexpr uint64_t kIndexMask = (1ull << 48) - 1;

uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t ScrambleOf(uint32_t seed) { return Mix(seed + 1) & kIndexMask; }

// A record: its index in the low 48 bits, scrambled by the seed so that
// streams differ from their first byte, and 16 check bits.
uint64_t RecordOf(uint64_t index, uint32_t seed, uint64_t scramble) {
    const uint64_t check = Mix((index << 16) ^ seed) >> 48;
    return ((index ^ scramble) & kIndexMask) | (check << 48);
}

}  // namespace

uint64_t StreamRecord(uint64_t index, uint32_t seed) {
    return RecordOf(index, seed, ScrambleOf(seed));
}

uint64_t StreamRecordIndex(uint64_t record, uint32_t seed) {
    const uint64_t index = (record ^ ScrambleOf(seed)) & kIndexMask;
    return StreamRecord(index, seed) == record ? index : kNoRecord;
}

char StreamByte(uint64_t offset, uint32_t seed) {
    return static_cast<char>(StreamRecord(offset / 8, seed) >> (8 * (offset % 8)));
}

std::string StreamBytes(uint64_t offset, size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    ByteStream(seed).Fill(offset, reinterpret_cast<uint8_t*>(bytes.data()), size);
    return bytes;
}

ByteStream::ByteStream(uint32_t seed, bool text)
    : seed_(seed), text_(text), scramble_(ScrambleOf(seed)) {}

uint8_t ByteStream::ByteOf(uint64_t record, unsigned at) const {
    const auto byte = static_cast<uint8_t>(record >> (8 * at));
    return text_ ? static_cast<uint8_t>('!' + byte % 94) : byte;
}

// A record at a time: one mix per eight bytes, so that a far side and a
// checker keep up with a line at full speed.
void ByteStream::Fill(uint64_t offset, uint8_t* out, size_t size) const {
    while (size > 0) {
        const uint64_t record = RecordOf(offset / 8, seed_, scramble_);
        const auto at = static_cast<unsigned>(offset % 8);
        const size_t piece = std::min<size_t>(8 - at, size);
        for (unsigned i = 0; i < piece; ++i) out[i] = ByteOf(record, at + i);
        out += piece;
        offset += piece;
        size -= piece;
    }
}

size_t ByteStream::Mismatches(uint64_t offset, const uint8_t* data, size_t size) const {
    size_t bad = 0;
    while (size > 0) {
        const uint64_t record = RecordOf(offset / 8, seed_, scramble_);
        const auto at = static_cast<unsigned>(offset % 8);
        const size_t piece = std::min<size_t>(8 - at, size);
        if (std::endian::native == std::endian::little && !text_ && piece == 8) {
            uint64_t got;
            std::memcpy(&got, data, 8);  // a record's bytes are its value, lowest first
            if (got != record) {
                for (unsigned i = 0; i < 8; ++i) bad += data[i] != ByteOf(record, i);
            }
        } else {
            for (unsigned i = 0; i < piece; ++i) bad += data[i] != ByteOf(record, at + i);
        }
        data += piece;
        offset += piece;
        size -= piece;
    }
    return bad;
}

std::string EveryByteValue(size_t size) {
    std::string data(std::min<size_t>(size, 256), '\0');
    for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>(b);
    if (size > 256) data += StreamBytes(256, size - 256, 0);
    return data;
}

}  // namespace testsupport
