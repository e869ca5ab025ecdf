// The stress runs as the component ships: with no trace log. The log's one
// lock is taken by every thread at every step when a log is named, which
// orders the threads' steps and so hides races from ThreadSanitizer; here
// nothing does. Closes under traffic both ways, open/close cycles with bytes
// each way, and far sides that vanish mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/FarSide.h"
#include "support/Figures.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"

namespace {

using namespace testsupport;
using NoLog = testsupport::PortOwner::NoTraceLog;

TEST(NoTraceLogStress, ClosesWhileBytesFlowBothWays) {
    constexpr int kCycles = 100;
    const testsupport::Holdings before;
    uint64_t compared = 0;
    int cycle = 0;
    {
        testsupport::PortOwner owner("", NoLog{});
        Receiver in(0);
        owner.Comm.SetOnReceiveData(in.Handler());
        for (; cycle < kCycles && !HasFailure(); ++cycle) {
            SCOPED_TRACE(cycle);
            FarSide far(3000 + cycle, 7000 + cycle);
            in.Restart(3000 + cycle);
            owner.Comm.SetCommPort(far.SlavePath());
            ASSERT_TRUE(owner.Comm.OpenPort());
            far.Start();
            uint64_t sent = 0;
            for (int i = 0; i < 16; ++i)
                EXPECT_TRUE(SendStream(owner.Comm, 7000 + cycle, sent, 4096));
            EXPECT_TRUE(testsupport::PumpUntil(
                [&] { return in.Bytes() >= 16384 && far.Received() >= 4096; }));
            owner.Comm.ClosePort();
            far.Finish();
            testsupport::PumpPending();
            in.Check().Finish();
            EXPECT_EQ(owner.Hangups, 0);
            // Up to the close, in order; nothing passed on after a purge.
            EXPECT_TRUE(in.Check().Exact());
            EXPECT_TRUE(far.Incoming().Exact());
            EXPECT_LE(far.Incoming().NextOffset(), sent);
            compared += in.Bytes() + far.Received();
        }
        EXPECT_TRUE(in.WellFormed());
    }
    testsupport::ExpectNothingLeft(before);
    Figure("closes_under_traffic", static_cast<uint64_t>(cycle));
    Figure("bytes_compared", compared);
}

TEST(NoTraceLogStress, OpenCloseCyclesWithTrafficBothWays) {
    constexpr int kCycles = 150;
    testsupport::Pty peer({.raw = true});
    const testsupport::Holdings before;
    int cycle = 0;
    {
        testsupport::PortOwner owner(peer.SlavePath(), NoLog{});
        for (; cycle < kCycles && !HasFailure(); ++cycle) {
            SCOPED_TRACE(cycle);
            owner.Chunks.clear();
            ASSERT_TRUE(owner.Comm.OpenPort());
            const std::string request = StreamBytes(cycle * 64, 64, 11);
            ASSERT_TRUE(owner.Comm.SendData(request.data(), 64));
            std::string got(request.size(), '?');
            ASSERT_TRUE(peer.ReadExactly(got));
            EXPECT_EQ(got, request);
            const std::string reply = StreamBytes(cycle * 64, 64, 12);
            ASSERT_TRUE(peer.WriteAll(reply));
            ASSERT_TRUE(
                testsupport::PumpUntil([&] { return owner.ReceivedBytes() >= reply.size(); }));
            EXPECT_EQ(owner.Received(), reply);
            owner.Comm.ClosePort();
            testsupport::PumpPending();
            EXPECT_EQ(owner.Hangups, 0);
        }
        EXPECT_TRUE(owner.WellFormed);
    }
    testsupport::ExpectNothingLeft(before);
    Figure("open_close_cycles", static_cast<uint64_t>(cycle));
}

TEST(NoTraceLogStress, FarSidesVanishMidStream) {
    constexpr int kRounds = 40;
    const testsupport::Holdings before;
    int round = 0;
    for (; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const uint32_t inSeed = 400 + round;
        const uint32_t outSeed = 500 + round;
        FarSide far(inSeed, outSeed, (32u << 10) * (1 + round % 4) + 331u * round, true);
        testsupport::PortOwner owner(far.SlavePath(), NoLog{});
        Receiver in(inSeed);
        owner.Comm.SetOnReceiveData(in.Handler());
        ASSERT_TRUE(owner.Comm.OpenPort());
        far.Start();
        // The owner sends while it receives, a little ahead of what the far
        // side has read, until it hears of the hang-up.
        uint64_t sent = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kLimitMs);
        while (owner.Hangups == 0 && std::chrono::steady_clock::now() < deadline) {
            if (!far.Vanished() && sent < far.Received() + 16384) {
                SendStream(owner.Comm, outSeed, sent, 4096);
            }
            testsupport::PumpUntil([&] { return owner.Hangups > 0; }, testsupport::Limit(10));
        }
        ASSERT_GT(owner.Hangups, 0) << "no hang-up request";
        owner.Comm.ClosePort();
        testsupport::PumpPending();
        far.Finish();
        in.Check().Finish();
        // The read thread asks once or twice, the write thread at most once.
        EXPECT_GE(owner.Hangups, 1);
        EXPECT_LE(owner.Hangups, 3);
        EXPECT_TRUE(far.Incoming().Exact());
        EXPECT_TRUE(in.WellFormed());
        EXPECT_TRUE(in.WrongOnlyInTheLastChunk());
    }
    testsupport::ExpectNothingLeft(before);
    Figure("vanished_far_sides", static_cast<uint64_t>(round));
}

}  // namespace
