// The text of a line-error report, composed without any device.
#include <gtest/gtest.h>

#include "component/LineErrorReport.h"

namespace {

struct ReportCase {
    DWORD flags;
    const char* report;
};

class LineErrorReportText : public testing::TestWithParam<ReportCase> {};

// Calls the composing function directly, so a failure here lies in the wording and not in the
// posting or the thread.
TEST_P(LineErrorReportText, ComposesTheFixedWordsInOrderWithTheFlagsValue) {
    EXPECT_EQ(LineErrorReport(GetParam().flags), GetParam().report);
}

// A flag that stands alone gets no " and ", as 4 shows; 6 = 2 + 4 joins two words. 16 and 1 share
// the unknown wording and differ only in the number.
INSTANTIATE_TEST_SUITE_P(
    Flags, LineErrorReportText,
    testing::Values(
        ReportCase{0, "Comm Event: NULL Error, EvtMask = 0"},
        ReportCase{8, "Comm Event: CE_FRAME, EvtMask = 8"},
        ReportCase{10, "Comm Event: CE_FRAME and CE_OVERRUN, EvtMask = 10"},
        ReportCase{14, "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY, EvtMask = 14"},
        ReportCase{16, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 16"},
        ReportCase{1, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 1"},
        ReportCase{4, "Comm Event: CE_RXPARITY, EvtMask = 4"},
        ReportCase{6, "Comm Event: CE_OVERRUN and CE_RXPARITY, EvtMask = 6"},
        ReportCase{30,
                   "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown "
                   "EvtMask, EvtMask = 30"},
        // Several unknown bits still give the word once; the number stays unsigned.
        ReportCase{0xFFFFFFFFu,
                   "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown "
                   "EvtMask, EvtMask = 4294967295"}));

// All bits set gives all four words and the widest number: 12 + 66 + 12 characters and 10 digits
// make 100. The reports travel in blocks of 256 bytes, so 156 zeros remain after the longest.
TEST(LineErrorReportLength, TheLongestReportFitsTheReportBlock) {
    const std::string longest = LineErrorReport(0xFFFFFFFFu);
    EXPECT_EQ(longest.size(), 100u);
}

}  // namespace
