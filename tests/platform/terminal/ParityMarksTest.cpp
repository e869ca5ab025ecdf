// The error-mark parser and classifier of terminals that mark line errors
// in-band (PARMRK): tables of raw input, the bytes the application gets, and
// the marks found.
#include <gtest/gtest.h>

#include <vector>

#include "platform/terminal/ParityMarks.h"

using platform::LineCounters;
using platform::MarkClassifier;
using platform::MarkCounts;
using platform::ParityMarkParser;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the two stages of in-band error handling with one table each: the parser strips marks
// from raw bytes and counts them, and the classifier turns such counts, together with the growth
// of the line counters, into CE_ flags. Both keep state from call to call, so some rows split a
// mark over several reads, and separate tests cover a reset, a counter that runs ahead of its
// mark, and counters that wrap.
struct ParseCase {
    const char* name;
    std::vector<Bytes> reads;  // the raw bytes, read by read
    Bytes data;                // what the application gets, all reads together
    // Marks of the form FF 00 c with c not zero; c itself stays in the data.
    size_t errorMarks;
    // Marks of the form FF 00 00, which leave no byte in the data.
    size_t zeroMarks;
    bool endsInMark;  // a mark is still open after the last read
};

class ParityMarkParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParityMarkParse, RemovesMarksAndKeepsTheBytes) {
    const ParseCase& c = GetParam();
    // One parser for all reads of a row, so that a mark cut off by the end of one read is
    // completed by the next.
    ParityMarkParser parser;
    Bytes data;
    MarkCounts total;
    for (const Bytes& raw : c.reads) {
        // The extra byte is a guard: 0xEE must still stand there after parse(), which may write at
        // most as many bytes as it was given.
        Bytes out(raw.size() + 1, 0xEE);
        const MarkCounts counts = parser.parse(raw.data(), raw.size(), out.data());
        ASSERT_LE(counts.data, raw.size()) << "more out than in";
        EXPECT_EQ(out[raw.size()], 0xEE) << "wrote past the room it was given";
        data.insert(data.end(), out.begin(), out.begin() + static_cast<long>(counts.data));
        total.errorMarks += counts.errorMarks;
        total.zeroMarks += counts.zeroMarks;
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(total.errorMarks, c.errorMarks);
    EXPECT_EQ(total.zeroMarks, c.zeroMarks);
    EXPECT_EQ(parser.inMark(), c.endsInMark);
}

// BackToBackMarks, step by step: FF 00 x gives x and one error mark, FF 00 00 one zero mark, FF FF
// the data byte FF, and FF 00 y gives y and the second error mark.
const ParseCase kParseCases[] = {
    {"PlainData", {{'a', 'b', '\r', '\n', 0x00}}, {'a', 'b', '\r', '\n', 0x00}, 0, 0, false},
    {"Empty", {{}}, {}, 0, 0, false},
    {"DoubledFFIsOneDataByte", {{0xFF, 0xFF}}, {0xFF}, 0, 0, false},
    {"SeveralDoubledFF", {{'x', 0xFF, 0xFF, 0xFF, 0xFF, 'y'}}, {'x', 0xFF, 0xFF, 'y'}, 0, 0, false},
    {"ErrorMarkKeepsItsCharacter", {{'a', 0xFF, 0x00, 'q', 'b'}}, {'a', 'q', 'b'}, 1, 0, false},
    {"ErrorMarkOnFF", {{0xFF, 0x00, 0xFF}}, {0xFF}, 1, 0, false},
    {"BreakMarkYieldsNothing", {{'a', 0xFF, 0x00, 0x00, 'b'}}, {'a', 'b'}, 0, 1, false},
    {"MarkSplitAfterFF", {{'a', 0xFF}, {0x00, 'q', 'b'}}, {'a', 'q', 'b'}, 1, 0, false},
    {"MarkSplitAfterZero", {{'a', 0xFF, 0x00}, {'q'}}, {'a', 'q'}, 1, 0, false},
    {"MarkSplitByteByByte", {{0xFF}, {0x00}, {0x00}, {'z'}}, {'z'}, 0, 1, false},
    {"DoubledFFSplit", {{'a', 0xFF}, {0xFF, 'b'}}, {'a', 0xFF, 'b'}, 0, 0, false},
    {"MarkAtTheVeryEnd", {{'a', 'b', 0xFF, 0x00}}, {'a', 'b'}, 0, 0, true},
    {"FFAtTheVeryEnd", {{'a', 0xFF}}, {'a'}, 0, 0, true},
    {"BackToBackMarks",
     {{0xFF, 0x00, 'x', 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 'y'}},
     {'x', 0xFF, 'y'},
     2,
     1,
     false},
    // Cannot come while PARMRK is on; the byte is kept, nothing grows.
    {"LoneFFBeforeOtherByte", {{0xFF, 'k'}}, {'k'}, 0, 0, false},
};

// The row name becomes part of the test name, so it must be unique in its table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ParityMarkParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParityMarkParse, ResetForgetsAPartialMark) {
    ParityMarkParser parser;
    const Bytes first{'a', 0xFF, 0x00};
    Bytes out(8);
    parser.parse(first.data(), first.size(), out.data());
    ASSERT_TRUE(parser.inMark());
    parser.reset();
    const Bytes second{'q'};
    const MarkCounts counts = parser.parse(second.data(), second.size(), out.data());
    // The data is 'q' with or without the reset; only this count tells them apart, since a
    // remembered FF 00 would make 'q' the end of an error mark.
    EXPECT_EQ(counts.errorMarks, 0u);
    ASSERT_EQ(counts.data, 1u);
    EXPECT_EQ(out[0], 'q');
}

struct ClassifyCase {
    const char* name;
    MarkCounts marks;
    // Added to the start values field by field, in the order frame, parity, overrun, brk,
    // bufOverrun.
    LineCounters rise;  // counter growth since the last read
    DWORD flags;
};

class MarkClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(MarkClassify, GivesTheLineErrorFlags) {
    const ClassifyCase& c = GetParam();
    // Different and not zero, so a classifier that took totals for growth, or compared the wrong
    // fields, would fail even the row without any rise.
    const LineCounters start{100, 200, 300, 400, 500};
    MarkClassifier classifier(start);
    const LineCounters now{start.frame + c.rise.frame, start.parity + c.rise.parity,
                           start.overrun + c.rise.overrun, start.brk + c.rise.brk,
                           start.bufOverrun + c.rise.bufOverrun};
    EXPECT_EQ(classifier.classify(c.marks, now), c.flags);
}

// A mark takes its meaning from the counter that rose; with no rise, an error mark counts as
// framing and a zero mark as a break. Overruns have no mark and come from the counters alone.
const ClassifyCase kClassifyCases[] = {
    {"Nothing", {}, {}, 0},
    {"FramingByCounter", {0, 1, 0}, {1, 0, 0, 0, 0}, CE_FRAME},
    {"ParityByCounter", {0, 1, 0}, {0, 1, 0, 0, 0}, CE_RXPARITY},
    {"MarkWithoutCounterIsFraming", {0, 1, 0}, {}, CE_FRAME},
    {"BreakByCounter", {0, 0, 1}, {0, 0, 0, 1, 0}, CE_BREAK},
    {"ZeroMarkWithFramingCounter", {0, 0, 1}, {1, 0, 0, 0, 0}, CE_FRAME},
    {"ZeroMarkWithoutCounterIsBreak", {0, 0, 1}, {}, CE_BREAK},
    {"OverrunOnlyFromCounters", {}, {0, 0, 1, 0, 0}, CE_OVERRUN},
    {"BufferOverrun", {}, {0, 0, 0, 0, 2}, CE_RXOVER},
    {"ParityAndFramingMarks", {0, 2, 0}, {1, 1, 0, 0, 0}, CE_FRAME | CE_RXPARITY},
    {"EverythingAtOnce",
     {0, 2, 1},
     {1, 1, 1, 1, 0},
     CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_BREAK},
};

INSTANTIATE_TEST_SUITE_P(Table, MarkClassify, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkClassify, ACounterThatRoseBeforeItsMarkIsUsedWhenTheMarkComes) {
    MarkClassifier classifier;
    // The parity counter rises while the marked byte is still unread.
    EXPECT_EQ(classifier.classify({}, {0, 1, 0, 0, 0}), 0u);
    // The counters are the same as in the call before, so the parity rise must have been
    // remembered; if it were lost, the mark would come out as CE_FRAME.
    EXPECT_EQ(classifier.classify({0, 1, 0}, {0, 1, 0, 0, 0}), CE_RXPARITY);
}

TEST(MarkClassify, CountersThatWrapStillRise) {
    MarkClassifier classifier(LineCounters{0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0});
    // Going from 0xFFFFFFFF to 0 is a rise of one in unsigned arithmetic. CE_OVERRUN is the
    // telling flag, as the error mark alone would already give CE_FRAME.
    EXPECT_EQ(classifier.classify({0, 1, 0}, {0, 0, 0, 0, 0}), CE_FRAME | CE_OVERRUN);
}

}  // namespace
