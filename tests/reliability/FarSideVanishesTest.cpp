// A far side that vanishes mid-stream (a USB adapter pulled out; here the
// master of a pseudo-terminal closed while bytes flow both ways): the owner
// hears of it as a hang-up request, ClosePort ends with no thread at its stop
// limit, and nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "support/FarSide.h"
#include "support/Figures.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(FarSideVanishes, MidStreamTheOwnerHearsOfItAndClosingLeavesNothingBehind) {
    constexpr int kRounds = 100;
    const testsupport::Holdings before;
    uint64_t compared = 0;
    uint64_t droppedInTheDevice = 0;
    uint64_t lastReadForeign = 0;
    uint64_t lastReadJumps = 0;
    long long slowestHangupMs = 0;
    long long slowestCloseMs = 0;
    int round = 0;
    for (; round < kRounds && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const uint32_t inSeed = 100 + round;
        const uint32_t outSeed = 200 + round;
        // Somewhere in the first half MiB, at an odd offset.
        const uint64_t vanishAfter = (64u << 10) * (1 + round % 8) + 977u * round;
        FarSide far(inSeed, outSeed, vanishAfter, true);
        testsupport::PortOwner owner(far.SlavePath());
        Receiver in(inSeed);
        owner.Comm.SetOnReceiveData(in.Handler());
        std::optional<Clock::time_point> firstHangup;
        int hangups = 0;
        owner.Comm.SetOnRequestHangup([&](TObject*) {
            if (!firstHangup) firstHangup = Clock::now();
            ++hangups;
        });
        ASSERT_TRUE(owner.Comm.OpenPort());
        far.Start();

        // The owner sends while it receives, a little ahead of what the far
        // side has read, until it hears of the hang-up.
        uint64_t sent = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(testsupport::kLimitMs);
        while (!firstHangup && Clock::now() < deadline) {
            if (!far.Vanished() && sent < far.Received() + 16384) {
                SendStream(owner.Comm, outSeed, sent, 4096);
            }
            testsupport::PumpUntil([&] { return firstHangup.has_value(); }, testsupport::Limit(10));
        }
        ASSERT_TRUE(firstHangup.has_value()) << "no hang-up request";
        ASSERT_EQ(WaitForSingleObject(far.Done(), testsupport::kLimitMs), WAIT_OBJECT_0);
        ASSERT_TRUE(far.Vanished());
        const long long hangupMs = MillisecondsBetween(far.VanishedAt(), *firstHangup);
        EXPECT_GE(hangupMs, 0) << "a hang-up request before the far side went";
        slowestHangupMs = std::max(slowestHangupMs, hangupMs);
        // The read thread failed at once; it is over before the port closes.
        EXPECT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), testsupport::kLimitMs),
                  WAIT_OBJECT_0);

        const testsupport::StopLimitWatch stopLimits;
        const auto closing = Clock::now();
        owner.Comm.ClosePort();
        const long long closeMs = MillisecondsBetween(closing, Clock::now());
        EXPECT_EQ(stopLimits.Reached(), 0u) << "a thread reached its stop limit";
        slowestCloseMs = std::max(slowestCloseMs, closeMs);
        testsupport::PumpPending();
        far.Finish();
        in.Check().Finish();

        // The read thread asks once or twice, the write thread at most once.
        EXPECT_GE(hangups, 1);
        EXPECT_LE(hangups, 3);
        // What the far side read is what the owner sent, from the start.
        EXPECT_TRUE(far.Incoming().Exact());
        EXPECT_LE(far.Received(), sent);
        // What the owner got is the far side's stream, from the start, in
        // chunks as the component makes them, except for the kernel's last
        // read: a pseudo-terminal hung up while its slave is written can give
        // that read bytes of the stream that are not the next ones (seen with
        // plain read() calls too), so the last chunk is only counted.
        EXPECT_TRUE(in.WellFormed());
        EXPECT_TRUE(in.WrongOnlyInTheLastChunk());
        EXPECT_LE(in.Check().InOrder(), far.Written());
        lastReadForeign += in.Check().Foreign();
        lastReadJumps += in.Check().Jumps().size();
        compared += in.Bytes() + far.Received();
        // Bytes still in the pseudo-terminal when its master closed are
        // dropped by the kernel, as an adapter's are when it is pulled out.
        droppedInTheDevice += far.Written() - in.Check().InOrder();
    }
    testsupport::ExpectNothingLeft(before);
    Figure("faults_survived", static_cast<uint64_t>(round));
    Figure("bytes_compared", compared);
    Figure("bytes_dropped_in_the_vanished_device", droppedInTheDevice);
    Figure("kernels_last_read_jumps", lastReadJumps);
    Figure("kernels_last_read_foreign_bytes", lastReadForeign);
    Figure("slowest_hangup_ms", static_cast<uint64_t>(slowestHangupMs));
    Figure("slowest_close_ms", static_cast<uint64_t>(slowestCloseMs));
}

}  // namespace
