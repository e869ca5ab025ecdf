// commtest --list-ports reads the guest's real sysfs: the FTDI adapter with
// its driver and USB ids, the 16550s with theirs.
#include <gtest/gtest.h>

#include <string>

#include "Guest.h"
#include "support/ChildProcess.h"

namespace {

using testsupport::ChildProcess;

TEST(ListPorts, ShowsTheAdapterWithItsDriverAndUsbIdsFromSysfs) {
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));
    ChildProcess::Setup setup;
    setup.args = {COMMTEST_PATH, "--list-ports"};
    ChildProcess list(setup);
    const int limit = static_cast<int>(drivers::kGuestLimitMs);
    ASSERT_EQ(list.WaitExit(limit), 0) << list.Err();
    const std::string& out = list.Out();
    EXPECT_NE(out.find("/dev/ttyUSB0\n  driver: ftdi_sio\n  usb: 0403:6001\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("/dev/ttyS1\n  driver: serial\n"), std::string::npos) << out;
}

}  // namespace
