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

// What a seed gives every record of its stream: a scramble of the index, so
// that streams differ from their first byte, and a key of the check.
struct SeedParts {
    uint64_t scramble;
    uint32_t key;
};

SeedParts PartsOf(uint32_t seed) {
    const uint64_t mixed = Mix(seed + 1);
    return {mixed & kIndexMask, static_cast<uint32_t>(mixed >> 48) ^ seed};
}

uint32_t Fmix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// A record's 16 check bits: one part from the index's low byte, one from the
// rest, each a mix with the seed's key, so that no shift of the stream (or
// other bytes) is likely to match. Made in two parts so that one who makes
// many records in a row mixes the low part of each of 256 values once and
// the other once every 256 records.
uint32_t LowCheck(uint64_t index, uint32_t key) {
    return Fmix(static_cast<uint32_t>(index & 0xFF) ^ key) >> 16;
}

uint32_t HighCheck(uint64_t index, uint32_t key) {
    const uint64_t high = index >> 8;
    return Fmix(static_cast<uint32_t>(high) ^ (static_cast<uint32_t>(high >> 32) * 0x9E3779B9u) ^
                ~key) >>
           16;
}

uint64_t RecordWith(uint64_t index, uint64_t scramble, uint32_t check) {
    return ((index ^ scramble) & kIndexMask) | (static_cast<uint64_t>(check & 0xFFFF) << 48);
}

uint64_t RecordOf(uint64_t index, SeedParts parts) {
    return RecordWith(index, parts.scramble,
                      LowCheck(index, parts.key) ^ HighCheck(index, parts.key));
}

uint8_t TextOf(uint8_t byte) { return static_cast<uint8_t>('!' + byte % 94); }

}  // namespace

uint64_t StreamRecord(uint64_t index, uint32_t seed) { return RecordOf(index, PartsOf(seed)); }

uint64_t StreamRecordIndex(uint64_t record, uint32_t seed) {
    const SeedParts parts = PartsOf(seed);
    const uint64_t index = (record ^ parts.scramble) & kIndexMask;
    return RecordOf(index, parts) == record ? index : kNoRecord;
}

char StreamByte(uint64_t offset, uint32_t seed) {
    return static_cast<char>(StreamRecord(offset / 8, seed) >> (8 * (offset % 8)));
}

std::string StreamBytes(uint64_t offset, size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    ByteStream(seed).Fill(offset, reinterpret_cast<uint8_t*>(bytes.data()), size);
    return bytes;
}

ByteStream::ByteStream(uint32_t seed, bool text) : text_(text) {
    const SeedParts parts = PartsOf(seed);
    scramble_ = parts.scramble;
    key_ = parts.key;
    for (uint32_t low = 0; low < 256; ++low) low_[low] = static_cast<uint16_t>(LowCheck(low, key_));
}

void ByteStream::FillRecords(uint64_t index, uint8_t* out, size_t count) const {
    // By runs of records that share the high part of the check.
    while (count > 0) {
        const uint32_t high = HighCheck(index, key_);
        const auto low = static_cast<size_t>(index & 0xFF);
        const size_t run = std::min<size_t>(256 - low, count);
        const uint64_t base = (index ^ scramble_) & kIndexMask & ~0xFFull;
        const uint64_t lowScramble = scramble_ & 0xFF;
        for (size_t k = 0; k < run; ++k) {
            // The index's low byte, scrambled, is the record's only byte that changes in a run.
            uint64_t record = base | ((low + k) ^ lowScramble) |
                              (static_cast<uint64_t>(low_[low + k] ^ high) << 48);
            // A record's bytes are its value, lowest first.
            if constexpr (std::endian::native == std::endian::big)
                record = __builtin_bswap64(record);
            std::memcpy(out + 8 * k, &record, 8);
        }
        out += 8 * run;
        index += run;
        count -= run;
    }
}

void ByteStream::Fill(uint64_t offset, uint8_t* out, size_t size) const {
    // Whole records straight into `out`; a part of one at either end through
    // a record of its own.
    uint8_t* const start = out;
    const size_t total = size;
    const auto at = static_cast<unsigned>(offset % 8);
    if (at != 0 && size > 0) {
        uint8_t record[8];
        FillRecords(offset / 8, record, 1);
        const size_t piece = std::min<size_t>(8 - at, size);
        std::memcpy(out, record + at, piece);
        out += piece;
        offset += piece;
        size -= piece;
    }
    FillRecords(offset / 8, out, size / 8);
    out += size / 8 * 8;
    offset += size / 8 * 8;
    if (size % 8 != 0) {
        uint8_t record[8];
        FillRecords(offset / 8, record, 1);
        std::memcpy(out, record, size % 8);
    }
    if (text_) {
        for (size_t i = 0; i < total; ++i) start[i] = TextOf(start[i]);
    }
}

size_t ByteStream::Mismatches(uint64_t offset, const uint8_t* data, size_t size) const {
    // Made piece by piece as Fill makes them, and compared as a block.
    size_t bad = 0;
    uint8_t expected[4096];
    while (size > 0) {
        const size_t piece = std::min(size, sizeof expected);
        Fill(offset, expected, piece);
        if (std::memcmp(expected, data, piece) != 0) {
            for (size_t i = 0; i < piece; ++i) bad += expected[i] != data[i];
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
