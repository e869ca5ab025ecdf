// The read thread on a real pseudo-terminal: what the far side writes reaches
// OnReceiveData whole, in order and in bounded chunks; closing the port is not
// a failure; a far side that goes away or a read of nothing ends the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "support/DebugCapture.h"
#include "support/FarSide.h"
#include "support/LogTap.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/Stream.h"
#include "support/WorkerLines.h"
#include "support/WorkerStart.h"

namespace {

using namespace testsupport;

// Checks each chunk by itself. An owner that received nothing passes, so callers first wait until
// the bytes have arrived.
void ExpectChunksWithinTheReadSize(const PortOwner& owner) {
    for (const auto& chunk : owner.Chunks) {
        EXPECT_GT(chunk.size(), 0u);
        EXPECT_LE(chunk.size(), 2048u);
    }
}

TEST(ReadThread, BytesFromTheFarSideArriveByteExactInChunksOfAtMost2048EachFollowedByAZero) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // At 2048 bytes a chunk, 20000 bytes need at least ten deliveries, so the order across chunks
    // is tested too.
    const std::string data = StreamBytes(0, 20000, 1);  // zero bytes among them
    ASSERT_TRUE(peer.WriteAll(data));
    // Waiting for at least the size, not the exact size, lets surplus bytes end the wait as well;
    // the comparison below then fails instead of the wait timing out.
    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= data.size(); }));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 20000 binary bytes.
    EXPECT_TRUE(owner.Received() == data) << "other bytes than the far side wrote";
    EXPECT_TRUE(owner.WellFormed);
    ExpectChunksWithinTheReadSize(owner);
    owner.Comm.ClosePort();
    // Handles what is still queued after the close, so that a late hang-up request would be
    // counted before the check.
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ReadThread, AShortLineArrivesAsOneChunkWithItsZeroBytesCounted) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // The explicit length is needed because the text starts with a zero byte: without it the
    // string would be empty. The 14 bytes are 1 + 4 + 1 + 6 + 2.
    const std::string line("\0zero\0inside\r\n", 14);
    ASSERT_TRUE(peer.WriteAll(line));
    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= line.size(); }));
    // Comparing the whole list checks the content and also that the line was not split.
    EXPECT_EQ(owner.Chunks, std::vector<std::string>{line});
    EXPECT_TRUE(owner.WellFormed);
}

TEST(ReadThread, BytesAlreadyWaitingWhenTheReadIsArmedAreDeliveredAtOnce) {
    // Nothing has opened the port yet to set its mode, so the terminal must be raw from the start;
    // otherwise its line processing could alter or hold back the early bytes.
    Pty peer({.raw = true});
    const std::string data = StreamBytes(0, 5000, 2);
    ASSERT_TRUE(peer.WriteAll(data));  // before the port is opened
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= data.size(); }));
    EXPECT_TRUE(owner.Received() == data);
    ExpectChunksWithinTheReadSize(owner);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    // This trace line belongs to a read that completes at once instead of staying pending. How
    // many reads do so depends on timing, so one is enough.
    EXPECT_GE(owner.CountLines("Data waiting for ReadFile: "), 1u);
}

TEST(ReadThread, SixtyFourMebibytesStreamedAsFastAsPossibleArriveCompleteWithoutAHangup) {
    constexpr uint64_t kTotal = 64ull << 20;
    // The pattern number 9 must match the one given to StreamByte below, or every comparison would
    // be against another stream.
    FarSide peer(9, 0, kTotal);
    PortOwner owner(peer.SlavePath());
    // Checked as it arrives, against the pattern at its offset.
    uint64_t received = 0;
    // Offsets in the stream run from 0 to kTotal - 1, so kTotal itself stands for no mismatch
    // found.
    uint64_t firstMismatch = kTotal;
    bool chunksBounded = true;
    bool zeroEnded = true;
    // Checking each chunk in place keeps only a few counters and flags instead of 64 MiB of
    // received data.
    owner.Comm.SetOnReceiveData([&](TObject*, void* Buffer, uint16_t BufferLength) {
        const char* bytes = static_cast<const char*>(Buffer);
        if (BufferLength == 0 || BufferLength > 2048) chunksBounded = false;
        // Reads one byte past the counted data: for a full chunk of 2048 that is bytes[2048], so
        // the component's buffer needs room for 2049.
        if (bytes[BufferLength] != 0) zeroEnded = false;
        for (uint16_t i = 0; i < BufferLength; ++i) {
            // Only the first mismatch is kept. With 4096 bytes received before this chunk, a wrong
            // byte at i = 5 is recorded as offset 4101.
            if (bytes[i] != StreamByte(received + i, 9) && firstMismatch == kTotal) {
                firstMismatch = received + i;
            }
        }
        // Advanced only after the loop, which uses it as the offset of the chunk's first byte.
        received += BufferLength;
    });
    ASSERT_EQ(owner.Comm.ReadInterval(), TComm32::DefaultReadInterval);
    ASSERT_TRUE(owner.Comm.OpenPort());
    peer.Start();
    // A hang-up request ends the wait too, so a read thread that fails early shows up at once and
    // not after the long limit.
    ASSERT_TRUE(PumpUntil([&] { return received >= kTotal || owner.Hangups > 0; }, Limit(200000)));
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(firstMismatch, kTotal) << "first wrong byte at this offset";
    EXPECT_TRUE(chunksBounded);
    EXPECT_TRUE(zeroEnded);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ReadThread, ClosingThePortWhileTheThreadWaitsIsNoFailure) {
    LogTap tap;
    Pty peer;
    PortOwner owner(peer.SlavePath(), tap.Path());
    DebugCapture debugOutput;
    // Counted after the tap, the owner and the capture exist, so that their handles are in the
    // baseline and only those of the open port can make a difference.
    const size_t handlesBefore = PlatformLiveHandles();
    ASSERT_TRUE(owner.Comm.OpenPort());
    // The close must find the read already pending; this line in the trace shows that the thread
    // has got that far.
    ASSERT_GE(tap.WaitForLine("Waiting for data from comm connection."), 0);

    owner.Comm.ClosePort();
    ASSERT_GE(tap.WaitForLine("Read thread shutting down"), 0);
    PumpPending();
    // The close notice goes to the debug output exactly once, and the loop below makes sure it
    // stays out of the trace log.
    EXPECT_EQ(debugOutput.Texts(), std::vector<std::string>{"Time to Exit"});
    for (const auto& line : tap.Lines()) EXPECT_NE(line, "Time to Exit");
    EXPECT_EQ(owner.Hangups, 0);
    // Both of the thread's events are closed, like everything else the port had.
    EXPECT_EQ(PlatformLiveHandles(), handlesBefore);
}

TEST(ReadThread, APortClosedBeforeTheThreadArmsItsOperationsIsNoFailure) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    // Hold the read thread at its start until the port is being closed, so
    // that its first close check finds the close event set.
    std::atomic<HANDLE> closeEvent{nullptr};
    // Manual reset and initially unset. It tells the held thread that closeEvent has been filled
    // in.
    const HANDLE handedOver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A copy, not a reference: the replacement calls it first, so the owner's own hook still runs,
    // and it is put back at the end.
    auto ownerHook = testsupport::OnWorkerStart();
    testsupport::OnWorkerStart() = [&](const char* thread) {
        ownerHook(thread);
        if (std::string(thread) != "read") return;
        // The waits are bounded, so a handover that never comes lets the thread go on rather than
        // hang the test.
        if (WaitForSingleObject(handedOver, kLimitMs) != WAIT_OBJECT_0) return;
        WaitForSingleObject(closeEvent.load(), kLimitMs);
    };
    ASSERT_TRUE(owner.Comm.OpenPort());
    // Stored before handedOver is set; the other way round, the thread could load a null handle
    // and not be held until the close.
    closeEvent = comm32_internal::TestAccess::CloseEvent(owner.Comm);
    SetEvent(handedOver);
    owner.Comm.ClosePort();
    PumpPending();
    // The replacement refers to locals of this test, so it must be gone before they are.
    testsupport::OnWorkerStart() = ownerHook;
    CloseHandle(handedOver);

    EXPECT_EQ(owner.Hangups, 0);
    // The shutdown line alone, without the two waiting lines, shows that neither operation was
    // armed.
    EXPECT_EQ(ReadThreadLines(owner.LogLines()),
              std::vector<std::string>{"Read thread shutting down"});
}

TEST(ReadThread, ClosingThePortWhileDataStreamsInRequestsNoHangup) {
    FarSide peer(4, 0);
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    peer.Start();
    // Chunks keep coming, so the thread is between deliveries and re-arming
    // its read when the close event is set.
    ASSERT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= (1u << 20); }));
    // Closed before the far side finishes, so that bytes can still be coming in during the
    // shutdown.
    owner.Comm.ClosePort();
    peer.Finish();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    const std::string received = owner.Received();
    // How much arrives depends on when the close takes hold, so the expected stream is cut to the
    // received length: a missing tail is accepted, a gap or a changed byte is not.
    EXPECT_TRUE(received == StreamBytes(0, received.size(), 4))
        << "received bytes are not a prefix";
    // Searching backwards from position 0 can match only at the start of the line, so this rejects
    // lines that begin with "Unable".
    for (const auto& line : owner.LogLines()) EXPECT_EQ(line.rfind("Unable", 0), std::string::npos);
}

TEST(ReadThread, AFarSideThatVanishesUnderAPendingReadEndsTheThreadAsTheTableSays) {
    LogTap tap;
    Pty peer;
    PortOwner owner(peer.SlavePath(), tap.Path());
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_GE(tap.WaitForLine("Waiting for data from comm connection."), 0);
    peer.CloseMaster();
    // The thread has to end before ClosePort is called; otherwise the close event could be what
    // ended it.
    ASSERT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    ASSERT_GE(tap.WaitForLine("Read thread shutting down"), 0);
    owner.Comm.ClosePort();
    PumpPending();

    // The device ends both pending operations with ERROR_GEN_FAILURE at once;
    // the thread handles whichever its wait reports, the line-error wait
    // first when it sees both.
    const std::vector<std::string> lines = ReadThreadLines(tap.Lines());
    const std::string gone =
        "GetLastError returned: \"A device attached to the system is not functioning.";
    const std::vector<std::string> armed = {"Waiting for a CommEvent (Error) to occur.",
                                            "Waiting for data from comm connection."};
    // Index 2 is the first line after the two armed ones. If the trace is shorter, the other
    // branch is taken and StartWith reports the difference.
    const bool readFirst = lines.size() > 2 && lines[2].rfind(
                                                   "Unexpected GetOverlappedResult "
                                                   "Read Error: ",
                                                   0) == 0;
    std::vector<std::string> expected = armed;
    if (readFirst) {
        expected.insert(expected.end(), {"Unexpected GetOverlappedResult Read Error: " + gone,
                                         "Unable to HandleReadEvent: "});
    } else {
        expected.insert(expected.end(),
                        {"Unexpected GetOverlappedResult for WaitCommEvent: " + gone,
                         "Unable HandleCommEvent: "});
    }
    expected.push_back("Read thread shutting down");
    std::string why;
    EXPECT_TRUE(StartWith(lines, expected, &why)) << why;
    // A failed read leads to two hang-up requests, a failed line-error wait to one, so the count
    // depends on which was handled first.
    EXPECT_EQ(owner.Hangups, readFirst ? 2 : 1);
    EXPECT_TRUE(owner.Chunks.empty());
}

TEST(ReadThread, AReadIntervalOfMinusOneEndsTheThreadWithOneHangupAtTheFirstEmptyRead) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    // As an unsigned 32-bit value, -1 is 4294967295, the Windows read interval that, with zero
    // total timeouts, makes a read return at once with whatever has arrived. Here nothing has.
    owner.Comm.SetReadInterval(-1);
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_TRUE(PumpUntil([&] { return owner.Hangups > 0; }, kLimitMs));
    ASSERT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    owner.Comm.ClosePort();
    PumpPending();
    // Checked again after the thread's end and the pumping, because the wait above would also
    // accept more than one request.
    EXPECT_EQ(owner.Hangups, 1);
    EXPECT_TRUE(owner.Chunks.empty());
    // The read completes at once with nothing, which counts as a failure.
    std::string why;
    EXPECT_TRUE(StartWith(
        ReadThreadLines(owner.LogLines()),
        {"Waiting for a CommEvent (Error) to occur.",
         "Data waiting for ReadFile: ", "Unable to SetupReadEvent: ", "Read thread shutting down"},
        &why))
        << why;
}

}  // namespace
