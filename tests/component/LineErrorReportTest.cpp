// Line-error reports on the simulated device: each reaches OnReceiveData as
// one chunk among the data, with its exact text and count.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Forms.h"
#include "component/Comm32.h"
#include "component/Hooks.h"
#include "support/Pump.h"
#include "support/SimPort.h"
#include "support/Stream.h"
#include "support/WorkerLines.h"

namespace {

using namespace testsupport;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The count is written out rather than taken from the text, so the length given to the handler is
// checked against a separate number. It leaves out the closing zero: 12 for "Comm Event: ", 8 for
// CE_FRAME, 12 for ", EvtMask = " and 1 digit make 33.
struct WorkedReport {
    DWORD flags;
    const char* report;
    uint16_t count;
};

class LineErrorReports : public testing::TestWithParam<WorkedReport> {};

// Every report travels in a zero-filled block of 256 bytes, whatever its
// length: the handler may read all 256 (the address checker flags a smaller
// block), and every byte after the text is zero.
constexpr size_t kReportBlock = 256;

TEST_P(LineErrorReports, ReachOnReceiveDataByteExactWithTheirCount) {
    SimPort port;
    std::vector<std::string> blocks;
    // The handler already in place is kept and called from the new one, because the checks on
    // Chunks below still depend on it.
    const TReceiveDataEvent keep = port.owner.Comm.OnReceiveData();
    port.owner.Comm.SetOnReceiveData([&](TObject* sender, void* buffer, uint16_t length) {
        // Copies 256 bytes whatever length says. That holds only for report blocks, so no peer
        // data may be sent in this test.
        blocks.emplace_back(static_cast<const char*>(buffer), kReportBlock);
        keep(sender, buffer, length);
    });
    ASSERT_TRUE(port.OpenAndWait());
    port.sim->LineError(GetParam().flags);
    ASSERT_TRUE(PumpUntil([&] { return !port.owner.Chunks.empty(); }));
    EXPECT_EQ(port.owner.Chunks[0].size(), GetParam().count);
    EXPECT_EQ(port.owner.Chunks[0], GetParam().report);
    EXPECT_TRUE(port.owner.WellFormed);
    ASSERT_EQ(blocks.size(), 1u);
    // The text and its zero padding together must fill the block: a report of 33 bytes is followed
    // by 223 zeros, one of 92 by 164.
    EXPECT_EQ(blocks[0],
              std::string(GetParam().report) + std::string(kReportBlock - GetParam().count, '\0'));

    // The thread waits for the next line error.
    port.sim->LineError(CE_FRAME);
    ASSERT_TRUE(PumpUntil([&] { return port.owner.Chunks.size() == 2; }));
    EXPECT_EQ(port.owner.Chunks[1], "Comm Event: CE_FRAME, EvtMask = 8");
    EXPECT_EQ(port.owner.Hangups, 0);
}

// The number in the text is the decimal sum of the flags, 8 + 2 + 4 = 14 for frame, overrun and
// parity. The words keep a fixed order that is not the order of the bit values, and a flag without
// a word of its own, such as CE_BREAK or CE_RXOVER, gives the unknown wording.
INSTANTIATE_TEST_SUITE_P(
    Flags, LineErrorReports,
    testing::Values(
        WorkedReport{0, "Comm Event: NULL Error, EvtMask = 0", 35},
        WorkedReport{CE_FRAME, "Comm Event: CE_FRAME, EvtMask = 8", 33},
        WorkedReport{CE_FRAME | CE_OVERRUN, "Comm Event: CE_FRAME and CE_OVERRUN, EvtMask = 10",
                     49},
        WorkedReport{CE_FRAME | CE_OVERRUN | CE_RXPARITY,
                     "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY, EvtMask = 14", 65},
        WorkedReport{CE_BREAK, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 16", 48},
        WorkedReport{CE_RXOVER, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 1", 47},
        WorkedReport{CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_BREAK,
                     "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown "
                     "EvtMask, EvtMask = 30",
                     92}));

// Each step waits for its chunk before the next one starts, so exactly one order is possible and
// the whole list can be compared.
TEST(LineErrorReport, ComesBetweenDataChunksInTheOrderTheThreadHandledThem) {
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    auto& chunks = port.owner.Chunks;
    ASSERT_TRUE(port.sim->PeerWrite(Bytes("before\r\n")));
    ASSERT_TRUE(PumpUntil([&] { return chunks.size() == 1; }));
    port.sim->LineError(CE_OVERRUN | CE_RXPARITY);
    ASSERT_TRUE(PumpUntil([&] { return chunks.size() == 2; }));
    ASSERT_TRUE(port.sim->PeerWrite(Bytes("after\r\n")));
    ASSERT_TRUE(PumpUntil([&] { return chunks.size() == 3; }));
    EXPECT_EQ(chunks, (std::vector<std::string>{
                          "before\r\n", "Comm Event: CE_OVERRUN and CE_RXPARITY, EvtMask = 6",
                          "after\r\n"}));
}

TEST(LineErrorReport, ALineErrorAmidAStreamIsOneChunkOfItsOwnAndTheDataStaysWhole) {
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    constexpr size_t kPieces = 200;
    constexpr size_t kPiece = 1000;
    // The far side writes from its own thread so that data keeps coming while this thread pumps
    // messages.
    std::thread farSide([&] {
        for (size_t i = 0; i < kPieces; ++i) {
            // Each piece is cut from the stream by its offset with the same last argument, 5, so
            // the joined pieces must equal the single 200,000-byte stream compared below.
            const std::string piece = StreamBytes(i * kPiece, kPiece, 5);
            if (!port.sim->PeerWrite(Bytes(piece))) return;
            // Raised once, after piece 100, when 101,000 bytes are written and 99 pieces are still
            // to come.
            if (i == kPieces / 2) port.sim->LineError(CE_FRAME);
        }
    });
    const std::string report = "Comm Event: CE_FRAME, EvtMask = 8";
    std::string data;
    size_t reports = 0;
    // Kept outside the predicate, which runs many times, so that each chunk is sorted and counted
    // once.
    size_t seen = 0;
    const bool all = PumpUntil([&] {
        for (; seen < port.owner.Chunks.size(); ++seen) {
            const std::string& chunk = port.owner.Chunks[seen];
            // Only a chunk equal to the whole report counts. A report joined to data bytes would
            // land in data, leave the count at 0 and make the wait fail.
            if (chunk == report) {
                ++reports;
            } else {
                data += chunk;
            }
        }
        return data.size() >= kPieces * kPiece && reports == 1;
    });
    // Joined before the assertion, since a failing ASSERT returns at once and destroying a thread
    // that is still joinable ends the program.
    farSide.join();
    ASSERT_TRUE(all);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two long
    // strings.
    EXPECT_TRUE(data == StreamBytes(0, kPieces * kPiece, 5)) << "data bytes lost or reordered";
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(port.owner.Hangups, 0);
}

// A zero event mask differs from a line error with zero flags: the latter is reported as "NULL
// Error" and the thread goes on.
TEST(LineErrorReport, AnEventMaskOfZeroIsTracedPostsNothingAndEndsTheThreadWithAHangup) {
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    port.sim->CommEvent(0);
    ASSERT_TRUE(PumpUntil([&] { return port.owner.Hangups > 0; }));
    // Waiting for this line before ClosePort shows that the thread ended by itself and not because
    // the port was closed.
    ASSERT_GE(port.tap.WaitForLine("Read thread shutting down"), 0);
    port.owner.Comm.ClosePort();
    // Dispatches whatever is still queued, so a late chunk or a second hang-up would show in the
    // checks below.
    PumpPending();
    EXPECT_TRUE(port.owner.Chunks.empty());
    EXPECT_EQ(port.owner.Hangups, 1);
    std::string why;
    EXPECT_TRUE(StartWith(
        ReadThreadLines(port.tap.Lines()),
        {"Waiting for a CommEvent (Error) to occur.", "Waiting for data from comm connection.",
         "Unexpected comm event 0", "Unable HandleCommEvent: ", "Read thread shutting down"},
        &why))
        << why;
}

TEST(LineErrorReport, AReportThatCannotBePostedIsFreedAndTheThreadGoesOn) {
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    const long armed = port.tap.WaitForLine("Waiting for a CommEvent (Error) to occur.");
    ASSERT_GE(armed, 0);
    // The notification window is gone, so the report's post is refused. The
    // test destroys it behind the component's back, so it also takes over
    // what the window held: the method its messages went to.
    const HWND window = comm32_internal::TestAccess::NotifyWindow(port.owner.Comm);
    // The pointer must be read while the window still exists; after DestroyWindow its user data
    // can no longer be fetched.
    std::unique_ptr<TWndMethod> method(
        reinterpret_cast<TWndMethod*>(GetWindowLongPtrA(window, GWLP_USERDATA)));
    ASSERT_TRUE(DestroyWindow(window));
    // Counted after the window is destroyed, so that only blocks from the reports below can change
    // the number.
    const size_t blocksBefore = PlatformLiveBlocks();
    port.sim->LineError(CE_FRAME);
    // The thread has handled the event and waits again.
    const long again = port.tap.WaitForLine("Waiting for a CommEvent (Error) to occur.", armed + 1);
    ASSERT_GE(again, 0);
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);
    // A second refusal shows that the first one did not stop the thread, and that its block is
    // freed as well.
    port.sim->LineError(CE_BREAK);
    ASSERT_GE(port.tap.WaitForLine("Waiting for a CommEvent (Error) to occur.", again + 1), 0);
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);
    PumpPending();
    EXPECT_TRUE(port.owner.Chunks.empty());
    EXPECT_EQ(port.owner.Hangups, 0);
}

TEST(LineErrorReport, AReportMeetingAFullOwnerQueueWaitsForRoomAndArrives) {
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    ASSERT_GE(port.tap.WaitForLine("Waiting for a CommEvent (Error) to occur."), 0);
    size_t filler = 0;
    while (PostThreadMessageA(GetCurrentThreadId(), WM_USER + 100, 0, 0)) ++filler;
    // At least one post must have succeeded, otherwise the loop ended for some reason other than a
    // full queue. PumpUntil then empties the queue and so makes the room the report waits for.
    ASSERT_GT(filler, 0u);
    port.sim->LineError(CE_FRAME);
    ASSERT_TRUE(PumpUntil([&] { return !port.owner.Chunks.empty(); }));
    EXPECT_EQ(port.owner.Chunks, std::vector<std::string>{"Comm Event: CE_FRAME, EvtMask = 8"});
    EXPECT_EQ(port.owner.Hangups, 0);
}

}  // namespace
