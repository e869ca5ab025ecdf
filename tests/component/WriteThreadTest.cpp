// The write thread on a real pseudo-terminal: what SendData hands it reaches
// the far side whole and in order, and how it ends when the far side stops
// reading or the port is closed under a pending write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/Stream.h"
#include "support/WorkerLines.h"

namespace {

using namespace testsupport;

bool Send(TComm32& comm, const std::string& bytes) {
    return comm.SendData(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

std::vector<std::string> WriteLines(const PortOwner& owner) {
    return WriteThreadLines(owner.LogLines());
}

TEST(WriteThread, LinesSentRightAfterOpenReachTheFarSideByteExactAndInOrder) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const std::vector<std::string> lines = {"first line\r\n", std::string("zero\0inside\r\n", 13),
                                            "\r\n", "last\r\n"};
    std::string expected;
    for (const auto& line : lines) {
        // No wait after OpenPort: the write thread can already receive.
        ASSERT_TRUE(Send(owner.Comm, line));
        expected += line;
    }
    std::string got(expected.size(), '?');
    ASSERT_TRUE(peer.ReadExactly(got));
    EXPECT_EQ(got, expected);

    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(owner.CountLines("Writing to comm port"), lines.size());
}

TEST(WriteThread, AThousandRequestsInABurstAllArriveInOrder) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string request = "request " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(Send(owner.Comm, request)) << i;
        expected += request;
    }
    std::string got(expected.size(), '?');
    ASSERT_TRUE(peer.ReadExactly(got));
    EXPECT_EQ(got, expected);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(WriteThread, ABlockLargerThanTheDeviceTakesAtOnceGoesOutInSeveralWritesUntilAllIsOut) {
    // The device takes less than the block in one write, so the thread must
    // go on from the first unsent byte, several times.
    ASSERT_LT(PtyWriteCapacity(), 65535u);
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const std::string block = StreamBytes(0, 65535, 7);
    ASSERT_TRUE(Send(owner.Comm, block));
    std::string got(block.size(), '?');
    ASSERT_TRUE(peer.ReadExactly(got));
    EXPECT_TRUE(got == block) << "the far side got other bytes than were sent";
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(owner.CountLines("Writing to comm port"), 1u);
}

TEST(WriteThread, ARequestOfZeroBytesSucceedsAndTheThreadGoesOn) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const char nothing = 'x';
    ASSERT_TRUE(owner.Comm.SendData(&nothing, 0));
    ASSERT_TRUE(Send(owner.Comm, "after\r\n"));
    std::string got(7, '?');
    ASSERT_TRUE(peer.ReadExactly(got));
    EXPECT_EQ(got, "after\r\n");  // nothing of the empty request on the wire
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(WriteLines(owner),
              (std::vector<std::string>{"Writing to comm port", "Writing to comm port",
                                        "Write thread shutting down"}));
}

TEST(WriteThread, AFarSideThatStopsReadingEndsTheThreadWithOneHangupAfterTheWriteWait) {
    comm32_internal::TestHooks().WriteWaitMs = 300;
    ASSERT_LT(PtyWriteCapacity(), 65535u);
    Pty peer;  // never reads
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const size_t blocksBefore = PlatformLiveBlocks();
    ASSERT_TRUE(Send(owner.Comm, StreamBytes(0, 65535, 0)));
    ASSERT_TRUE(Send(owner.Comm, "never written"));

    ASSERT_TRUE(PumpUntil([&] { return owner.Hangups > 0; }));
    ASSERT_EQ(WaitForSingleObject(owner.WriteThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    // The thread has ended on its own: its queue is gone, and the request
    // still queued in it was freed with it.
    EXPECT_FALSE(Send(owner.Comm, "too late"));
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);

    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 1);
    EXPECT_EQ(WriteLines(owner),
              (std::vector<std::string>{"Writing to comm port", "Unexpected Wait return value 258",
                                        "Write thread shutting down"}));
    EXPECT_EQ(owner.CountLines("Failed to Post to Write thread. "), 1u);
}

TEST(WriteThread, ClosingThePortDuringAPendingWriteEndsTheThreadWithoutFailureOrHangup) {
    comm32_internal::TestHooks().WriteWaitMs = 600000;  // the write cannot time out here
    ASSERT_LT(PtyWriteCapacity(), 65535u);
    Pty peer;  // never reads
    PortOwner owner(peer.SlavePath());
    const size_t blocksBefore = PlatformLiveBlocks();
    ASSERT_TRUE(owner.Comm.OpenPort());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(owner.Comm, StreamBytes(0, 65535, i)));
    // Bytes of the first request have reached the far side; as no more than
    // the device's capacity can, the thread stays inside that first write.
    ASSERT_TRUE(peer.WaitReadable());

    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(WriteLines(owner),
              (std::vector<std::string>{"Writing to comm port", "Write thread shutting down"}));
    // The request in hand and the two still queued were all freed.
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);
}

TEST(WriteThread, AnUnexpectedThreadMessageIsTracedAndLaterRequestsAreStillWritten) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_NE(owner.WriteThreadId(), 0u);
    ASSERT_TRUE(PostThreadMessageA(owner.WriteThreadId(), WM_REQUESTHANGUP, 0, 0));
    ASSERT_TRUE(Send(owner.Comm, "still written\r\n"));
    std::string got(15, '?');
    ASSERT_TRUE(peer.ReadExactly(got));
    EXPECT_EQ(got, "still written\r\n");
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(WriteLines(owner),
              (std::vector<std::string>{"Unexpected message posted to Write thread: 1026",
                                        "Writing to comm port", "Write thread shutting down"}));
}

}  // namespace
