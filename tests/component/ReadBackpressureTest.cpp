// An owner's thread that falls behind: its queue fills up, and the read thread
// waits for room instead of dropping the chunk in hand and giving up.
#include <gtest/gtest.h>

#include <string>

#include "component/Comm32.h"
#include "support/LogTap.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/Stream.h"

namespace {

using namespace testsupport;

// An open port whose read thread has a chunk of `size` bytes in hand while
// the owner's thread is busy elsewhere, its queue full of its own work.
struct BehindOwner {
    Pty peer;
    LogTap log;
    PortOwner owner{peer.SlavePath(), log.Path()};
    std::string data;

    void Start(size_t size, uint32_t seed) {
        ASSERT_TRUE(owner.Comm.OpenPort());
        ASSERT_GE(log.WaitForLine("Waiting for data from comm connection."), 0);
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        int filler = 0;
        while (PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0)) ++filler;
        ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        ASSERT_GT(filler, 0);
        data = StreamBytes(0, size, seed);
        ASSERT_TRUE(peer.WriteAll(data));
        ASSERT_GE(log.WaitForLine("Got something from Comm port!!!"), 0);
    }
};

TEST(ReadThread, AFullOwnerQueueHoldsTheReadThreadBackAndNoByteIsLost) {
    BehindOwner port;
    ASSERT_NO_FATAL_FAILURE(port.Start(5000, 7));
    PortOwner& owner = port.owner;
    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= port.data.size(); }));
    EXPECT_TRUE(owner.Received() == port.data) << "bytes lost or changed";
    EXPECT_EQ(owner.Hangups, 0);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ReadThread, ClosingWhileTheReadThreadWaitsForRoomIsNoFailure) {
    BehindOwner port;
    ASSERT_NO_FATAL_FAILURE(port.Start(100, 8));
    PortOwner& owner = port.owner;
    LogTap& log = port.log;
    owner.Comm.ClosePort();  // returns: the wait for room includes the close event
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    const auto lines = log.Lines();
    for (const auto& line : lines)
        EXPECT_EQ(line.find("Unable to HandleReadEvent"), std::string::npos);
}

}  // namespace
