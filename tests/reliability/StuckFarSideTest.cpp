// A far side that never reads while the owner keeps sending: the write that
// the line cannot take times out, the owner gets one hang-up request, later
// SendData calls fail with their trace line, the owner's thread is never held
// up, and the requests still queued are freed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "component/Hooks.h"
#include "support/Figures.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/WorkerLines.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

TEST(StuckFarSide, TheOwnerGetsAHangupAfterTheWriteTimeOutAndLaterSendsFailWithoutBlocking) {
    // The component's own write limit is in force: 5000 ms.
    constexpr auto kWriteLimit = std::chrono::milliseconds(5000);
    const testsupport::Holdings before;
    {
        testsupport::Pty peer;  // never reads
        testsupport::PortOwner owner(peer.SlavePath());
        ASSERT_TRUE(owner.Comm.OpenPort());
        const size_t blocksOpen = PlatformLiveBlocks();

        // One request of 1 KiB every few milliseconds: far fewer than the
        // write thread's queue holds, so no refusal comes from its quota.
        uint64_t sent = 0;
        int refusedWhileRunning = 0;
        // A call between the write thread's shutdown (which closes its queue
        // right after it posts the hang-up request) and the owner's dispatch
        // of that request fails by rights; one before it must not.
        int refusedAtTheEnd = 0;
        auto slowestCall = Clock::duration::zero();
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::milliseconds(testsupport::Limit(30000));
        while (owner.Hangups == 0 && Clock::now() < deadline) {
            const auto calling = Clock::now();
            if (!SendStream(owner.Comm, 7, sent, 1024)) {
                if (owner.CountLines("Write thread shutting down") == 0) {
                    ++refusedWhileRunning;
                } else {
                    ++refusedAtTheEnd;
                }
            }
            slowestCall = std::max(slowestCall, Clock::now() - calling);
            testsupport::PumpUntil([&] { return owner.Hangups > 0; }, testsupport::Limit(5));
        }
        ASSERT_EQ(owner.Hangups, 1);
        EXPECT_EQ(refusedWhileRunning, 0);
        // The stuck write held up the write thread for its whole limit, never
        // the owner: no call came near that.
        EXPECT_GE(Clock::now() - start, kWriteLimit);
        EXPECT_LT(slowestCall, kWriteLimit / 2);

        // The write thread has ended with its queue: every later call fails.
        ASSERT_EQ(WaitForSingleObject(owner.WriteThreadEnded(), testsupport::kLimitMs),
                  WAIT_OBJECT_0);
        constexpr int kLateCalls = 3;
        for (int i = 0; i < kLateCalls; ++i) EXPECT_FALSE(SendStream(owner.Comm, 7, sent, 1024));
        // The requests queued behind the stuck one went with the thread.
        EXPECT_EQ(PlatformLiveBlocks(), blocksOpen);

        // What the line took is the start of what was sent.
        const std::string got = peer.Drain(50);
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), sent);
        EXPECT_TRUE(got == StreamBytes(0, got.size(), 7)) << "not a prefix of what was sent";

        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 1);
        const std::vector<std::string> lines = testsupport::WriteThreadLines(owner.LogLines());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2], "Unexpected Wait return value 258");
        EXPECT_EQ(lines.back(), "Write thread shutting down");
        EXPECT_EQ(owner.CountLines("Failed to Post to Write thread. "),
                  static_cast<size_t>(kLateCalls + refusedAtTheEnd));
        Figure("requests_accepted_before_the_hangup", sent / 1024);
        Figure("slowest_senddata_us",
               static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(slowestCall).count()));
    }
    testsupport::ExpectNothingLeft(before);
}

}  // namespace

namespace {

// The line of a pseudo-terminal whose master nobody reads takes a first lot
// at once and a little more a moment later, when the kernel has moved its
// buffer on, without waking a thread that polls for room. The write wait
// then ends at its limit; room seen only by a last look at that moment must
// not count as progress that starts the limit again.
TEST(StuckFarSide, TheWriteLimitEndsTheWriteOnceEveryTimeAndNeverRunsTwice) {
    const DWORD writeLimit = testsupport::Limit(400);
    constexpr int kRuns = 16;  // the doubled limit came in about half the runs
    std::vector<long long> hangupAfterMs;
    for (int run = 0; run < kRuns; ++run) {
        testsupport::Pty peer;  // never reads
        testsupport::PortOwner owner(peer.SlavePath());
        comm32_internal::TestHooks().WriteWaitMs = writeLimit;
        ASSERT_TRUE(owner.Comm.OpenPort());
        uint64_t sent = 0;
        const auto start = Clock::now();
        ASSERT_TRUE(SendStream(owner.Comm, 7, sent, 65535));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.Hangups > 0; }));
        hangupAfterMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 1);
        EXPECT_EQ(owner.CountLines("Unexpected Wait return value 258"), 1u);
    }
    // One limit and the scheduling around it; a second limit is far beyond.
    for (const long long ms : hangupAfterMs) {
        EXPECT_GE(ms, static_cast<long long>(writeLimit));
        EXPECT_LT(ms, static_cast<long long>(writeLimit) * 3 / 2);
    }
}

}  // namespace
