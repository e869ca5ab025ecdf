// How the write thread ends at each write failure (simulated device): its
// trace lines in order, "Closing TAPI" where due, and the hang-up requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/Comm32.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/SimDevice.h"
#include "support/WorkerLines.h"

namespace {

using namespace testsupport;
using testsupport::SimDevice;
using When = SimDevice::When;

// Ends where the system text's own line break and the closing quote would follow; the expected
// lines are prefixes, so the rest need not be spelled out.
const std::string kGone =
    "GetLastError returned: \"A device attached to the system is not "
    "functioning.";

// One row of the table: code and when choose the simulated failure, lines and hangups say what
// must come of it.
struct WriteFault {
    const char* name;
    DWORD code;
    // AtCall fails the write call itself; OnCompletion lets the write become pending and fails it
    // while the thread waits.
    When when;
    std::vector<std::string> lines;  // prefixes
    int hangups;
};

class WriteFaults : public testing::TestWithParam<WriteFault> {};

TEST_P(WriteFaults, EndTheThreadWithTheTableLinesAndHangups) {
    const WriteFault& fault = GetParam();
    auto sim = SimDevice::Create();
    PortOwner owner(sim->Name());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // Set after the port is open and before any data is sent, so that the first write meets the
    // failure.
    sim->FailWrite(fault.code, fault.when);
    // Sending still succeeds, because the failure shows only later, on the write thread.
    ASSERT_TRUE(owner.Comm.SendData("data", 4));
    // The thread must end because of the failure, so its end is awaited before ClosePort could
    // cause it.
    ASSERT_EQ(WaitForSingleObject(owner.WriteThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, fault.hangups);
    std::string why;
    EXPECT_TRUE(StartWith(WriteThreadLines(owner.LogLines()), fault.lines, &why)) << why;
}

// An invalid handle is taken as a port that is already closed: no "Closing TAPI" and no hang-up
// request, at the call or on completion. The other error gives both, and its trace text tells the
// two moments apart. The row names become part of the test names, so they must be unique and
// contain no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFaults,
    testing::Values(
        WriteFault{"WriteFileInvalidHandle",
                   ERROR_INVALID_HANDLE,
                   When::AtCall,
                   {"Writing to comm port",
                    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.",
                    "Write thread shutting down"},
                   0},
        WriteFault{"WriteFileOtherError",
                   ERROR_GEN_FAILURE,
                   When::AtCall,
                   {"Writing to comm port", "Error to writing to CommFile" + kGone, "Closing TAPI",
                    "Write thread shutting down"},
                   1},
        WriteFault{"PendingWriteInvalidHandle",
                   ERROR_INVALID_HANDLE,
                   When::OnCompletion,
                   {"Writing to comm port",
                    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.",
                    "Write thread shutting down"},
                   0},
        WriteFault{"PendingWriteOtherError",
                   ERROR_GEN_FAILURE,
                   When::OnCompletion,
                   {"Writing to comm port", "Error writing to CommFile while waiting" + kGone,
                    "Closing TAPI", "Write thread shutting down"},
                   1}),
    [](const testing::TestParamInfo<WriteFault>& info) { return std::string(info.param.name); });

}  // namespace
