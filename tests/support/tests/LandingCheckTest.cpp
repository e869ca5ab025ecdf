// The split of received bytes into runs that begin where openings began: a
// gap only up to a later opening's first byte, and nowhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LandingCheck.h"
#include "support/Stream.h"

namespace {

using testsupport::DescribeRuns;
using testsupport::LandingRun;
using testsupport::SplitAtLandings;
using testsupport::StreamBytes;

constexpr uint32_t kSeed = 42;

struct Case {
    const char* label;
    std::string got;
    std::vector<uint64_t> landings;
    const char* runs;  // as DescribeRuns gives them, or nullptr: no split
};

std::vector<Case> Cases() {
    const auto s = [](uint64_t from, size_t size) { return StreamBytes(from, size, kSeed); };
    return {
        {"OneOpening", s(0, 5000), {0}, "0+5000"},
        {"NothingLostAtTheClose", s(0, 5000), {0, 3000}, "0+5000"},
        {"GapUpToALanding", s(0, 1000) + s(1333, 700), {0, 1333}, "0+1000 1333+700"},
        // A close dropped a 32-byte block that began on byte 2 of a record:
        // the next opening's first 4 bytes are the same as the dropped ones
        // (records 335 and 339 share their middle bytes), so the bytes due
        // go on matching 4 bytes past the gap.
        {"GapWhoseEndLooksLikeTheBytesDropped",
         s(0, 2682) + s(2714, 3000),
         {0, 2714},
         "0+2682 2714+3000"},
        {"EveryByteOfTheFirstOpeningLost", s(2000, 500), {0, 2000}, "2000+500"},
        {"AnOpeningWhoseBytesAllWereLost",
         s(0, 100) + s(3000, 100),
         {0, 2000, 3000},
         "0+100 3000+100"},
        {"AnOpeningThatSentNothing", s(0, 100) + s(200, 100), {0, 200, 200}, "0+100 200+100"},
        {"GapNotAtALanding", s(0, 1000) + s(1333, 700), {0, 1200}, nullptr},
        {"GapInsideAnOpening", s(0, 1000) + s(1333, 100) + s(1500, 100), {0, 1333}, nullptr},
        {"FourBytesMissingAfterALanding", s(0, 2682) + s(2718, 3000), {0, 2714}, nullptr},
        {"BackToAnEarlierLanding", s(0, 1000) + s(500, 300), {0, 500}, nullptr},
        {"ByteTwice", s(0, 1000) + s(999, 300), {0, 1000}, nullptr},
        {"ForeignBytes", s(0, 100) + "\x01\x02\x03" + s(100, 100), {0}, nullptr},
        {"AnotherStream", s(0, 100) + StreamBytes(100, 100, kSeed + 1), {0, 100}, nullptr},
        {"NotFromTheFirstLanding", s(10, 100), {0}, nullptr},
    };
}

TEST(LandingCheck, SplitsOnlyAtLandings) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        std::vector<LandingRun> runs;
        std::string why;
        const bool split = SplitAtLandings(c.got, kSeed, c.landings, &runs, &why);
        if (c.runs) {
            EXPECT_TRUE(split) << why;
            EXPECT_EQ(DescribeRuns(runs), c.runs);
        } else {
            EXPECT_FALSE(split) << DescribeRuns(runs);
            EXPECT_NE(why.find("is not offset"), std::string::npos) << why;
        }
    }
}

// The message points at the first byte no split explains.
TEST(LandingCheck, SaysWhereTheBytesStopFitting) {
    const std::string got = StreamBytes(0, 1000, kSeed) + StreamBytes(1333, 700, kSeed);
    std::vector<LandingRun> runs;
    std::string why;
    ASSERT_FALSE(SplitAtLandings(got, kSeed, {0, 1200}, &runs, &why));
    EXPECT_NE(why.find("byte 1000 of 1700 is not offset 1000"), std::string::npos) << why;
    EXPECT_NE(why.find("byte 1000: 700 bytes from offset 1333"), std::string::npos) << why;
}

}  // namespace
