// The owner's thread does not dispatch for 10 s while the far side streams as
// fast as the line goes: the read thread's posts pile up in the owner's queue
// until its quota, so memory stays bounded by it, and what the owner gets once
// it dispatches again is exactly the far side's bytes, from the start.
//
// At the quota the read thread's post of a chunk is refused; it then waits
// for room (or the close event) with the chunk in hand, so the line backs up
// into the driver instead of losing bytes, and nothing is lost once the owner
// dispatches again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/FarSide.h"
#include "support/Figures.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// The platform's queue quota, in messages.
constexpr size_t kQueueQuota = 10000;
constexpr uint32_t kSeed = 3;
constexpr auto kStall = std::chrono::seconds(10);

// The most blocks held at once while the calling (owner's) thread dispatches
// nothing for kStall and the far side streams; looked at every 100 ms. The
// stall is the fault itself, so it is a plain sleep.
size_t StallWhileStreaming() {
    size_t peak = 0;
    const size_t blocksBefore = PlatformLiveBlocks();
    const auto end = Clock::now() + kStall;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, PlatformLiveBlocks() - blocksBefore);
    }
    return peak;
}

TEST(OwnerStall, TenSecondsWithoutDispatchingHoldAtMostTheQuotaAndLoseNoByte) {
    const testsupport::Holdings before;
    {
        FarSide far(kSeed, 0);
        testsupport::PortOwner owner(far.SlavePath());
        Receiver in(kSeed);
        owner.Comm.SetOnReceiveData(in.Handler());
        ASSERT_TRUE(owner.Comm.OpenPort());
        far.Start();
        const size_t peakBlocks = StallWhileStreaming();
        far.Finish();
        const uint64_t written = far.Written();

        // Bounded by the quota: the blocks queued for the owner, and the one
        // the read thread may hold in hand.
        EXPECT_LE(peakBlocks, kQueueQuota + 1);
        // Everything the far side got into the line arrives, exactly.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return in.Bytes() >= written; },
                                           testsupport::Limit(60000)))
            << "streamed " << written << ", delivered " << in.Bytes() << " in " << in.Chunks()
            << " chunks; hang-up requests: " << owner.Hangups;
        testsupport::PumpPending();
        EXPECT_EQ(in.Bytes(), written);
        EXPECT_GE(in.Chunks(), std::min(peakBlocks, kQueueQuota));
        in.Check().Finish();
        EXPECT_TRUE(in.Check().Exact());
        EXPECT_TRUE(in.WellFormed());

        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
        Figure("bytes_streamed_during_the_stall", written);
        Figure("peak_blocks_held", peakBlocks);
        Figure("bytes_compared", in.Bytes());
    }
    testsupport::ExpectNothingLeft(before);
}

}  // namespace
