// The checker of the self-describing test streams tells in-order bytes, gaps,
// repeats and foreign bytes apart, wherever the chunks are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/StreamCheck.h"

namespace {

using testsupport::StreamBytes;
using testsupport::StreamCheck;

constexpr uint32_t kSeed = 42;

struct Case {
    const char* label;
    std::string received;
    // Counts bytes that belong to the stream even after a jump, repeated ones again: Repeat gives
    // 1000 + 300 = 1300. In each row inOrder + foreign equals the size of received.
    uint64_t inOrder;
    // Each is {at, from, to}: the position in received, the stream offset due there, and the
    // offset found instead. Foreign bytes move only the position, so 500 good and 40 foreign bytes
    // give {540, 500, 500}.
    std::vector<StreamCheck::Jump> jumps;
    uint64_t foreign;
};

// The offset of the stream's first zero byte (the stream holds some: see
// StreamBytes.HoldZeroBytesAndDifferBySeed).
size_t FirstZero() { return StreamBytes(0, 4096, kSeed).find('\0'); }

std::vector<Case> Cases() {
    const auto s = [](uint64_t from, size_t size) { return StreamBytes(from, size, kSeed); };
    const size_t zero = FirstZero();
    return {
        {"InOrder", s(0, 5000), 5000, {}, 0},
        {"Gap", s(0, 1000) + s(1333, 700), 1700, {{1000, 1000, 1333}}, 0},
        {"GapAtARecordBoundary", s(0, 64) + s(128, 64), 128, {{64, 64, 128}}, 0},
        {"Repeat", s(0, 1000) + s(200, 300), 1300, {{1000, 1000, 200}}, 0},
        {"ForeignBytesThenTheStreamGoesOn",
         s(0, 500) + std::string(40, '\x5A') + s(500, 100),
         600,
         {{540, 500, 500}},
         40},
        {"AnotherStream", s(0, 100) + StreamBytes(100, 200, kSeed + 1), 100, {}, 200},
        {"ForeignTail", s(0, 300) + "\x01\x02\x03", 300, {}, 3},
        // Up to and past the first zero byte, so that the cuts fall on and
        // around it.
        {"ZeroBytesAreData", s(0, zero + 9), zero + 9, {}, 0},
    };
}

class StreamChecking : public ::testing::TestWithParam<Case> {};

TEST_P(StreamChecking, TellsWhatCameWhereverTheChunksAreCut) {
    const Case& c = GetParam();
    // From a cut after each byte to no cut at all: size() + 1 hands over the whole input in one
    // Take.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{2048}, c.received.size() + 1}) {
        SCOPED_TRACE(chunk);
        StreamCheck check(kSeed);
        for (size_t at = 0; at < c.received.size(); at += chunk) {
            check.Take(c.received.data() + at, std::min(chunk, c.received.size() - at));
        }
        check.Finish();
        EXPECT_EQ(check.Taken(), c.received.size());
        EXPECT_EQ(check.InOrder(), c.inOrder);
        EXPECT_EQ(check.Foreign(), c.foreign);
        // Must be an ASSERT: the loop below indexes Jumps() by the expected count.
        ASSERT_EQ(check.Jumps().size(), c.jumps.size());
        for (size_t i = 0; i < c.jumps.size(); ++i) {
            EXPECT_EQ(check.Jumps()[i].at, c.jumps[i].at);
            EXPECT_EQ(check.Jumps()[i].from, c.jumps[i].from);
            EXPECT_EQ(check.Jumps()[i].to, c.jumps[i].to);
        }
        // Jumps alone don't decide this: AnotherStream has none, yet its 200 foreign bytes make it
        // inexact.
        EXPECT_EQ(check.Exact(), c.jumps.empty() && c.foreign == 0);
    }
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, StreamChecking, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StreamChecking, TheZeroByteRowHoldsAZeroByte) {
    // Without a zero byte, npos + 9 would wrap to 8 and the row would still pass, testing nothing
    // about zeros.
    ASSERT_NE(FirstZero(), std::string::npos);
    // Relies on ZeroBytesAreData staying the last row; the label check fails if another is
    // appended.
    const Case row = Cases().back();
    ASSERT_EQ(std::string(row.label), "ZeroBytesAreData");
    EXPECT_NE(row.received.find('\0'), std::string::npos);
}

TEST(StreamBytes, HoldZeroBytesAndDifferBySeed) {
    const std::string a = StreamBytes(0, 4096, 1);
    EXPECT_NE(a.find('\0'), std::string::npos);
    EXPECT_NE(a, StreamBytes(0, 4096, 2));
    // Bytes depend on their absolute offset, not on where a call starts, which lets Cases() join
    // separately made pieces.
    EXPECT_EQ(a.substr(1000, 100), StreamBytes(1000, 100, 1));
}

}  // namespace
