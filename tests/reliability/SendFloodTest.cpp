// 100000 SendData calls while the owner does not pump and the write thread is
// busy with a write the line cannot take yet: the calls beyond its queue's
// quota return False with their trace line, every call that was accepted is
// written once the far side reads, in order, and no block is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "component/Hooks.h"
#include "support/Figures.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/Stream.h"

namespace {

using namespace testsupport;

// The platform's queue quota, in messages.
constexpr size_t kQueueQuota = 10000;

std::string Request(int index) {
    char text[16];
    std::snprintf(text, sizeof text, "#%07d\r\n", index);
    return text;
}

TEST(SendFlood, CallsBeyondTheQueueQuotaFailWithTheirLineAndEveryAcceptedRequestIsWritten) {
    constexpr int kCalls = 100000;
    ASSERT_LT(testsupport::PtyWriteCapacity(), 65535u);
    const testsupport::Holdings before;
    {
        testsupport::Pty peer;  // reads only once the flood is over
        testsupport::PortOwner owner(peer.SlavePath());
        // The first write waits for the far side for as long as the flood
        // takes, without timing out.
        comm32_internal::TestHooks().WriteWaitMs = 600000;
        ASSERT_TRUE(owner.Comm.OpenPort());
        const size_t blocksOpen = PlatformLiveBlocks();

        // A first request larger than the line takes keeps the write thread
        // inside its write, so that every later request stays queued.
        const std::string first = testsupport::StreamBytes(0, 65535, 5);
        ASSERT_TRUE(owner.Comm.SendData(first.data(), 65535));
        ASSERT_TRUE(peer.WaitReadable());

        std::string expected = first;
        std::vector<int> refused;
        for (int i = 1; i < kCalls; ++i) {
            const std::string request = Request(i);
            if (owner.Comm.SendData(request.data(), static_cast<uint16_t>(request.size()))) {
                expected += request;
            } else {
                refused.push_back(i);
            }
        }
        // Exactly the queue's quota was accepted, the first calls; every later
        // one was refused and freed its block at once.
        const size_t accepted = kCalls - 1 - refused.size();
        EXPECT_EQ(accepted, kQueueQuota);
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.front(), static_cast<int>(kQueueQuota) + 1);
        EXPECT_EQ(PlatformLiveBlocks(), blocksOpen + 1 + accepted);

        // The far side reads: every accepted request arrives, in order.
        std::string got(expected.size(), '?');
        ASSERT_TRUE(peer.ReadExactly(got, testsupport::Limit(60000)));
        EXPECT_TRUE(got == expected) << "the far side got other bytes than were accepted";
        EXPECT_EQ(peer.Drain(50), "") << "more than was accepted";

        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
        EXPECT_EQ(PlatformLiveBlocks(), blocksOpen);
        EXPECT_EQ(owner.CountLines("Failed to Post to Write thread. "), refused.size());
        EXPECT_EQ(owner.CountLines("Writing to comm port"), 1 + accepted);

        Figure("senddata_calls", kCalls);
        Figure("requests_accepted", 1 + accepted);
        Figure("requests_refused_at_the_quota", refused.size());
        Figure("bytes_compared", got.size());
    }
    testsupport::ExpectNothingLeft(before);
}

}  // namespace
