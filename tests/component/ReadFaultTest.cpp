// How the read thread ends at each device failure (simulated device): its
// trace lines in order, and how many hang-up requests reach the owner.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "support/Pump.h"
#include "support/SimPort.h"
#include "support/WorkerLines.h"

namespace {

using namespace testsupport;
using testsupport::SimDevice;
using When = SimDevice::When;

// The read thread's trace texts that the tables below share, matched as prefixes. The same text
// stands for an invalid handle whichever call met it, so a row tells the calls apart by the
// "Unable ..." line or the arming lines around it.
const std::string kInvalidHandle =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";
// The system's message text for ERROR_GEN_FAILURE, the code that every "OtherError" row injects.
// The quote it opens is not closed here because only the start of the line is compared.
const std::string kGone =
    "GetLastError returned: \"A device attached to the system is not "
    "functioning.";
// The comm wait is armed before the read. A ReadFile refused at the first arming therefore still
// leaves this line in the trace, while a refused WaitCommEvent leaves neither arming line.
const std::string kArmedComm = "Waiting for a CommEvent (Error) to occur.";
const std::string kArmedRead = "Waiting for data from comm connection.";
const std::string kShutdown = "Read thread shutting down";

// One row of the table: when and how the device fails, and what the trace and the owner must show
// afterwards.
struct ReadFault {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // True: the fault is set before the port opens, for the first arming.
    // False: after both operations are pending.
    bool beforeOpen;
    // Runs on the test's thread. For a waiting port the read thread is already live, so a row that
    // also triggers an event must set its fault first.
    std::function<void(SimDevice&)> inject;
    std::vector<std::string> lines;  // prefixes, after the arming lines when waiting
    // An exact count, so a request too many fails the row as surely as a missing one.
    int hangups;
    // What the owner received, in order. Line error reports arrive here as text, alongside the
    // data.
    std::vector<std::string> chunks;
};

class ReadFaults : public testing::TestWithParam<ReadFault> {};

// Lets the fault end the read thread without any help from ClosePort, then compares the trace and
// what the owner was handed. The trace must open with the arming lines (for a waiting port), the
// row's lines and the shutdown line, in that order.
TEST_P(ReadFaults, EndTheThreadWithTheTableLinesAndHangups) {
    const ReadFault& fault = GetParam();
    SimPort port;
    std::vector<std::string> expected;
    if (fault.beforeOpen) {
        fault.inject(*port.sim);
        ASSERT_TRUE(port.owner.Comm.OpenPort());
    } else {
        ASSERT_TRUE(port.OpenAndWait());
        // A row with beforeOpen set starts from an empty list instead, and names in its own lines
        // whatever arming it gets through.
        expected = {kArmedComm, kArmedRead};
        fault.inject(*port.sim);
    }
    // For CommWaitResultInvalidHandle this gives five prefixes: the two arming lines, the invalid
    // handle text, "Unable HandleCommEvent: " and the shutdown line.
    expected.insert(expected.end(), fault.lines.begin(), fault.lines.end());
    expected.push_back(kShutdown);

    // Must come before ClosePort: a close also ends the thread, and would hide one that had
    // survived its fault.
    ASSERT_EQ(WaitForSingleObject(port.owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    ASSERT_GE(port.tap.WaitForLine(kShutdown), 0);
    port.owner.Comm.ClosePort();
    // Hang-up requests and chunks reach the owner through its message queue, so the counts are
    // final only once the queue has been emptied after the close.
    PumpPending();
    EXPECT_EQ(port.owner.Hangups, fault.hangups);
    EXPECT_EQ(port.owner.Chunks, fault.chunks);
    std::string why;
    EXPECT_TRUE(StartWith(ReadThreadLines(port.tap.Lines()), expected, &why)) << why;
}

// CE_FRAME has the value 8, hence the mask in the text.
const std::string kReport = "Comm Event: CE_FRAME, EvtMask = 8";

// The hang-up counts follow one pattern: a read that fails with anything but an invalid handle
// asks twice, at the call or on completion, and every other failure here asks once.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFaults,
    testing::Values(
        // The first arming.
        ReadFault{"ReadFileInvalidHandleAtFirstArming",
                  true,
                  [](SimDevice& s) { s.FailRead(ERROR_INVALID_HANDLE, When::AtCall); },
                  {kArmedComm, kInvalidHandle, "Unable to SetupReadEvent: "},
                  1,
                  {}},
        ReadFault{"ReadFileOtherErrorAtFirstArming",
                  true,
                  [](SimDevice& s) { s.FailRead(ERROR_GEN_FAILURE, When::AtCall); },
                  {kArmedComm, "Unexpected ReadFile error: " + kGone, "Unable to SetupReadEvent: "},
                  2,
                  {}},
        ReadFault{"WaitCommEventInvalidHandleAtFirstArming",
                  true,
                  [](SimDevice& s) { s.FailWaitCommEvent(ERROR_INVALID_HANDLE, When::AtCall); },
                  {kInvalidHandle, "Unable to SetupCommEvent1: "},
                  1,
                  {}},
        ReadFault{"WaitCommEventOtherErrorAtFirstArming",
                  true,
                  [](SimDevice& s) { s.FailWaitCommEvent(ERROR_GEN_FAILURE, When::AtCall); },
                  {"Unexpected WaitCommEvent error: " + kGone, "Unable to SetupCommEvent1: "},
                  1,
                  {}},
        // A pending operation that completes with an error.
        ReadFault{
            "CommWaitResultInvalidHandle",
            false,
            [](SimDevice& s) { s.FailWaitCommEvent(ERROR_INVALID_HANDLE, When::OnCompletion); },
            {kInvalidHandle, "Unable HandleCommEvent: "},
            1,
            {}},
        ReadFault{"CommWaitResultOtherError",
                  false,
                  [](SimDevice& s) { s.FailWaitCommEvent(ERROR_GEN_FAILURE, When::OnCompletion); },
                  {"Unexpected GetOverlappedResult for WaitCommEvent: " + kGone,
                   "Unable HandleCommEvent: "},
                  1,
                  {}},
        ReadFault{"ClearCommErrorInvalidHandle",
                  false,
                  [](SimDevice& s) {
                      // The line error completes the pending comm wait, and the thread then calls
                      // ClearCommError to learn which error it was. With that call failing there
                      // is nothing to report, so the row expects no chunk.
                      s.FailClearCommError(ERROR_INVALID_HANDLE);
                      s.LineError(CE_FRAME);
                  },
                  {kInvalidHandle, "Unable HandleCommEvent: "},
                  1,
                  {}},
        ReadFault{"ClearCommErrorOtherError",
                  false,
                  [](SimDevice& s) {
                      s.FailClearCommError(ERROR_GEN_FAILURE);
                      s.LineError(CE_FRAME);
                  },
                  {"ClearCommError: " + kGone, "Unable HandleCommEvent: "},
                  1,
                  {}},
        ReadFault{"ReadResultInvalidHandle",
                  false,
                  [](SimDevice& s) { s.FailRead(ERROR_INVALID_HANDLE, When::OnCompletion); },
                  {kInvalidHandle, "Unable to HandleReadEvent: "},
                  1,
                  {}},
        ReadFault{
            "ReadResultOtherError",
            false,
            [](SimDevice& s) { s.FailRead(ERROR_GEN_FAILURE, When::OnCompletion); },
            {"Unexpected GetOverlappedResult Read Error: " + kGone, "Unable to HandleReadEvent: "},
            2,
            {}},
        // Re-arming after a delivered chunk or report.
        ReadFault{"ReArmedReadFileInvalidHandle",
                  false,
                  [](SimDevice& s) {
                      // When::AtCall leaves the read that is already pending alone: it completes
                      // with 'x', which is delivered, and the next ReadFile fails. With the two
                      // lines swapped, the thread could re-arm before the fault was set.
                      s.FailRead(ERROR_INVALID_HANDLE, When::AtCall);
                      s.PeerWrite({'x'});
                  },
                  {"Got something from Comm port!!!", kInvalidHandle},
                  1,
                  {"x"}},
        ReadFault{"ReArmedReadFileOtherError",
                  false,
                  [](SimDevice& s) {
                      s.FailRead(ERROR_GEN_FAILURE, When::AtCall);
                      s.PeerWrite({'x'});
                  },
                  {"Got something from Comm port!!!", "Unexpected ReadFile error: " + kGone},
                  2,
                  {"x"}},
        ReadFault{"ReArmedWaitCommEventInvalidHandle",
                  false,
                  [](SimDevice& s) {
                      // The pending wait still succeeds and its report goes out; only the wait
                      // armed after it is refused. That is why the trace names SetupCommEvent2
                      // here and SetupCommEvent1 at the first arming.
                      s.FailWaitCommEvent(ERROR_INVALID_HANDLE, When::AtCall);
                      s.LineError(CE_FRAME);
                  },
                  {kInvalidHandle, "Unable to SetupCommEvent2: "},
                  1,
                  {kReport}},
        ReadFault{"ReArmedWaitCommEventOtherError",
                  false,
                  [](SimDevice& s) {
                      s.FailWaitCommEvent(ERROR_GEN_FAILURE, When::AtCall);
                      s.LineError(CE_FRAME);
                  },
                  {"Unexpected WaitCommEvent error: " + kGone, "Unable to SetupCommEvent2: "},
                  1,
                  {kReport}}),
    [](const testing::TestParamInfo<ReadFault>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A worker thread that fails while the owner's queue is at its quota: its
// hang-up request is refused at first, and the thread waits for room (or the
// close event) as it does with data, so the owner still learns of the failure
// once it dispatches again. `lineBeforePost` is the last trace line the
// thread writes before it posts.
struct FailureAtQuota {
    const char* name;
    // Takes the whole port rather than the device alone, because the write thread fails only once
    // the owner has sent something.
    std::function<void(SimPort&)> fail;
    std::string lineBeforePost;
};

// Without this, gtest would print the parameter as raw bytes. It is found by argument-dependent
// lookup, so it must stay in the namespace of FailureAtQuota.
void PrintTo(const FailureAtQuota& c, std::ostream* os) { *os << c.name; }

class HangupAtTheQuota : public testing::TestWithParam<FailureAtQuota> {};

// Fills the owner's queue, makes a worker fail, and only then dispatches, so that the hang-up
// request meets a full queue first.
TEST_P(HangupAtTheQuota, WaitsForRoomAndReachesTheOwner) {
    const FailureAtQuota& c = GetParam();
    SimPort port;
    ASSERT_TRUE(port.OpenAndWait());
    const HWND window = comm32_internal::TestAccess::NotifyWindow(port.owner.Comm);
    // WM_NULL does nothing when dispatched, so the filler only takes up room. The cap of 20000
    // ends the loop if no post is ever refused, and the check of the last error then fails the
    // test.
    size_t filled = 0;
    while (filled < 20000 && PostMessageA(window, WM_NULL, 0, 0)) ++filled;
    ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA) << "the owner's queue never filled up";

    c.fail(port);
    // Dispatching before the worker has got this far would make room early, and the request might
    // never meet a full queue.
    ASSERT_GE(port.tap.WaitForLine(c.lineBeforePost), 0);
    // The owner dispatches again: the request must come, exactly once.
    EXPECT_TRUE(PumpUntil([&] { return port.owner.Hangups >= 1; }, kLimitMs))
        << "the hang-up request was lost at the full queue";
    port.owner.Comm.ClosePort();
    PumpPending();
    // The wait above stops at the first request. Counting again after the close and a last pump
    // catches a second one, such as a retry that posted twice.
    EXPECT_EQ(port.owner.Hangups, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, HangupAtTheQuota,
                         testing::Values(FailureAtQuota{"ReadThread",
                                                        [](SimPort& p) {
                                                            // The thread posts right after the invalid handle
                                                            // line and before its "Unable HandleCommEvent: "
                                                            // line, so the former is the one to wait for.
                                                            p.sim->FailWaitCommEvent(
                                                                ERROR_INVALID_HANDLE,
                                                                When::OnCompletion);
                                                        },
                                                        kInvalidHandle},
                                         FailureAtQuota{
                                             "WriteThread",
                                             [](SimPort& p) {
                                                 // Set before SendData, since the write thread may
                                                 // pick up the byte at once.
                                                 p.sim->FailWrite(ERROR_GEN_FAILURE, When::AtCall);
                                                 ASSERT_TRUE(p.owner.Comm.SendData("x", 1));
                                             },
                                             "Closing TAPI"}),
                         [](const testing::TestParamInfo<FailureAtQuota>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
