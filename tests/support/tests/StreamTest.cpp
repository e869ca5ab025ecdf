// The one generator of the tests' and the bench's bytes: made many at a time
// it gives the bytes StreamByte gives one by one, from any offset, and its
// checker counts exactly the bytes that differ; the text view stays printable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/Stream.h"

namespace {

using testsupport::ByteStream;
using testsupport::StreamByte;

TEST(ByteStream, FillGivesTheStreamsBytesFromAnyOffset) {
    const ByteStream stream(17);
    for (const uint64_t offset : {0ull, 1ull, 7ull, 8ull, 13ull, (1ull << 40) + 5}) {
        for (const size_t size : {0u, 1u, 7u, 8u, 9u, 100u}) {
            std::vector<uint8_t> bytes(size);
            stream.Fill(offset, bytes.data(), size);
            for (size_t i = 0; i < size; ++i) {
                ASSERT_EQ(static_cast<char>(bytes[i]), StreamByte(offset + i, 17))
                    << "offset " << offset << ", byte " << i;
            }
            EXPECT_EQ(stream.Mismatches(offset, bytes.data(), size), 0u);
        }
    }
}

TEST(ByteStream, MismatchesCountsEachWrongByteOnce) {
    const ByteStream stream(3);
    std::vector<uint8_t> bytes(64);
    stream.Fill(5, bytes.data(), bytes.size());
    for (const size_t at : {0u, 2u, 3u, 11u, 63u}) bytes[at] ^= 0x40;
    EXPECT_EQ(stream.Mismatches(5, bytes.data(), bytes.size()), 5u);
    // Bytes of another stream, or of this one shifted by a byte, are wrong.
    EXPECT_GT(ByteStream(4).Mismatches(5, bytes.data(), bytes.size()), 50u);
    EXPECT_GT(stream.Mismatches(6, bytes.data(), bytes.size()), 50u);
}

TEST(ByteStream, AsTextEveryByteIsPrintableAndChecksAsWell) {
    const ByteStream text(0, true);
    std::vector<uint8_t> bytes(4096);
    text.Fill(3, bytes.data(), bytes.size());
    for (const uint8_t b : bytes) ASSERT_TRUE(b >= '!' && b <= '~') << int(b);
    EXPECT_EQ(text.Mismatches(3, bytes.data(), bytes.size()), 0u);
    bytes[100] = ' ';
    EXPECT_EQ(text.Mismatches(3, bytes.data(), bytes.size()), 1u);
}

TEST(EveryByteValue, EveryValueComesFirstThenTheStream) {
    const std::string data = testsupport::EveryByteValue(300);
    ASSERT_EQ(data.size(), 300u);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(static_cast<unsigned char>(data[b]), b);
    EXPECT_EQ(data.substr(256), testsupport::StreamBytes(256, 44, 0));
    EXPECT_EQ(testsupport::EveryByteValue(10).size(), 10u);
}

}  // namespace
