// ClosePort while bytes stream both ways, 200 times: it never takes longer
// than the component's stop limits, reports no hang-up, leaves nothing behind,
// and what had arrived by then, either way, is what was sent, from the start.
//
// Nothing is passed on after a gap, in either direction: a read that
// completed at once is dropped when the close event is already set (the close
// wins, as it does in the wait), and the write thread does not write the rest
// of a request once the port is closing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/FarSide.h"
#include "support/Figures.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 200;
// Both of the component's stop limits, one per worker thread.

bool IsFailureLine(const std::string& line) {
    for (const char* prefix : {"Unable", "Unexpected", "Error", "ERROR_INVALID_HANDLE",
                               "Read thread not exiting", "Write thread not exiting"}) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// At most one forward jump, past bytes that a purge dropped, and no byte
// from elsewhere.
bool AtMostOneGap(const StreamCheck& check) {
    return check.Foreign() == 0 && check.Jumps().size() <= 1 &&
           (check.Jumps().empty() || check.Jumps().front().to > check.Jumps().front().from);
}

struct Cycle {
    Clock::duration closeTook{};
    size_t stopLimitsReached = 0;
    bool failureLine = false;
};

// One opening of `owner`'s component on a fresh line, closed while bytes flow
// both ways; what either end received is in `in` and `far`.
Cycle CloseWhileStreaming(testsupport::PortOwner& owner, Receiver& in, FarSide& far,
                          uint32_t outSeed) {
    Cycle result;
    owner.Comm.SetCommPort(far.SlavePath());
    EXPECT_TRUE(owner.Comm.OpenPort());
    far.Start();

    // The owner has queued more than the far side has read, and keeps
    // receiving, when the port closes.
    uint64_t sent = 0;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(SendStream(owner.Comm, outSeed, sent, 4096));
    EXPECT_TRUE(
        testsupport::PumpUntil([&] { return in.Bytes() >= 16384 && far.Received() >= 4096; }));

    const testsupport::StopLimitWatch stopLimits;
    const auto closing = Clock::now();
    owner.Comm.ClosePort();
    result.closeTook = Clock::now() - closing;
    result.stopLimitsReached = stopLimits.Reached();
    far.Finish();
    testsupport::PumpPending();
    in.Check().Finish();
    EXPECT_LE(far.Incoming().NextOffset(), sent);
    for (const auto& line : owner.LogLines()) result.failureLine |= IsFailureLine(line);
    return result;
}

TEST(CloseUnderTraffic, TwoHundredClosesWhileBytesFlowBothWaysStayWithinTheStopLimits) {
    const testsupport::Holdings before;
    uint64_t compared = 0;
    uint64_t gapsOut = 0;
    uint64_t gapsIn = 0;
    uint64_t skipped = 0;
    auto slowestClose = Clock::duration::zero();
    int cycle = 0;
    {
        testsupport::PortOwner owner("");
        Receiver in(0);
        owner.Comm.SetOnReceiveData(in.Handler());
        for (; cycle < kCycles && !HasFailure(); ++cycle) {
            SCOPED_TRACE(cycle);
            const uint32_t inSeed = 1000 + cycle;
            const uint32_t outSeed = 5000 + cycle;
            FarSide far(inSeed, outSeed);
            in.Restart(inSeed);
            const Cycle c = CloseWhileStreaming(owner, in, far, outSeed);
            EXPECT_EQ(c.stopLimitsReached, 0u) << "a thread reached its stop limit";
            slowestClose = std::max(slowestClose, c.closeTook);
            EXPECT_EQ(owner.Hangups, 0);
            EXPECT_FALSE(c.failureLine);
            // In order up to the close; past it, at most one gap each way.
            EXPECT_TRUE(in.WrongOnlyInTheLastChunk());
            EXPECT_TRUE(AtMostOneGap(in.Check()));
            EXPECT_TRUE(AtMostOneGap(far.Incoming()));
            gapsIn += in.Check().Jumps().size();
            gapsOut += far.Incoming().Jumps().size();
            skipped += in.Check().Skipped() + far.Incoming().Skipped();
            compared += in.Bytes() + far.Received();
        }
        EXPECT_TRUE(in.WellFormed());
    }
    testsupport::ExpectNothingLeft(before);
    Figure("closes_under_traffic", static_cast<uint64_t>(cycle));
    Figure("bytes_compared", compared);
    Figure("gaps_after_the_receive_purge", gapsIn);
    Figure("gaps_after_the_transmit_purge", gapsOut);
    Figure("bytes_skipped_by_those_gaps", skipped);
    Figure("slowest_close_ms",
           static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(slowestClose).count()));
}

TEST(CloseUnderTraffic, NothingIsPassedOnAfterAPurge) {
    testsupport::PortOwner owner("");
    Receiver in(0);
    owner.Comm.SetOnReceiveData(in.Handler());
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE(cycle);
        FarSide far(1000 + cycle, 5000 + cycle);
        in.Restart(1000 + cycle);
        CloseWhileStreaming(owner, in, far, 5000 + cycle);
        EXPECT_TRUE(in.Check().Exact()) << "the owner got bytes past a gap";
        EXPECT_TRUE(far.Incoming().Exact()) << "the far side got bytes past a gap";
    }
}

}  // namespace
