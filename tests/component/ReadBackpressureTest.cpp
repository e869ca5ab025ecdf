// An owner's thread that falls behind: its queue fills up, and the read thread
// waits for room instead of dropping the chunk in hand and giving up.
#include <gtest/gtest.h>

#include <string>

#include "component/Comm32.h"
#include "support/LogTap.h"
#include "support/Pattern.h"
#include "support/PortOwner.h"
#include "support/PtyPeer.h"
#include "support/Pump.h"

namespace {

using namespace testsupport;

TEST(ReadThread, AFullOwnerQueueHoldsTheReadThreadBackAndNoByteIsLost) {
    PtyPeer peer;
    LogTap log;
    PortOwner owner(peer.SlavePath(), log.Path());
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_GE(log.WaitForLine("Waiting for data from comm connection."), 0);

    // The owner's thread is busy elsewhere: its queue is full of its own work.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    int filler = 0;
    while (PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0)) ++filler;
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    ASSERT_GT(filler, 0);

    const std::string data = Pattern(5000, 7);
    ASSERT_TRUE(peer.WriteAll(data.data(), data.size()));
    // The read thread has a chunk in hand and meets the full queue.
    ASSERT_GE(log.WaitForLine("Got something from Comm port!!!"), 0);

    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= data.size(); }));
    EXPECT_TRUE(owner.Received() == data) << "bytes lost or changed";
    EXPECT_EQ(owner.Hangups, 0);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ReadThread, ClosingWhileTheReadThreadWaitsForRoomIsNoFailure) {
    PtyPeer peer;
    LogTap log;
    PortOwner owner(peer.SlavePath(), log.Path());
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_GE(log.WaitForLine("Waiting for data from comm connection."), 0);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    while (PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0)) {
    }
    const std::string data = Pattern(100, 8);
    ASSERT_TRUE(peer.WriteAll(data.data(), data.size()));
    ASSERT_GE(log.WaitForLine("Got something from Comm port!!!"), 0);

    owner.Comm.ClosePort();  // returns: the wait for room includes the close event
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    const auto lines = log.Lines();
    for (const auto& line : lines)
        EXPECT_EQ(line.find("Unable to HandleReadEvent"), std::string::npos);
}

}  // namespace
