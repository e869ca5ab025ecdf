// 1000 open/close cycles of one component on one pseudo-terminal, with bytes
// both ways in each: every byte arrives as sent, no cycle fails, and
// afterwards the process holds the same descriptors, threads, handles and
// blocks as before the first.
#include <gtest/gtest.h>

#include <string>

#include "support/Figures.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"

namespace {

constexpr int kCycles = 1000;

std::string Line(const char* what, int cycle) {
    // Zero bytes and CR LF inside, as a line on a serial port may carry.
    return std::string(what) + " " + std::to_string(cycle) + std::string("\0\xFF\r\n", 4);
}

TEST(Soak, AThousandOpenCloseCyclesWithTrafficBothWaysLeaveNothingBehind) {
    testsupport::Pty peer({.raw = true});
    testsupport::PortOwner owner(peer.SlavePath());
    const testsupport::Holdings before;
    uint64_t compared = 0;
    int cycle = 0;
    for (; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE(cycle);
        owner.Chunks.clear();
        ASSERT_TRUE(owner.Comm.OpenPort());

        const std::string request = Line("request", cycle);
        ASSERT_TRUE(owner.Comm.SendData(request.data(), static_cast<uint16_t>(request.size())));
        std::string got(request.size(), '?');
        ASSERT_TRUE(peer.ReadExactly(got));
        EXPECT_EQ(got, request);

        const std::string reply = Line("reply", cycle);
        ASSERT_TRUE(peer.WriteAll(reply));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.ReceivedBytes() >= reply.size(); }));
        EXPECT_EQ(owner.Received(), reply);

        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
        compared += got.size() + owner.ReceivedBytes();
    }
    EXPECT_TRUE(owner.WellFormed);
    testsupport::ExpectNothingLeft(before);
    testsupport::Figure("open_close_cycles", static_cast<uint64_t>(cycle));
    testsupport::Figure("bytes_compared", compared);
}

}  // namespace
