// The port monitor on the guest's real /dev (devtmpfs): the adapter's node
// leaves when it is pulled out and comes back when it is plugged in, and the
// monitor tells its owner of each once, on the owner's thread.
#include <gtest/gtest.h>

#include <string>

#include "Guest.h"
#include "component/PortMonitor.h"
#include "support/Pump.h"

namespace {

using testsupport::PumpUntil;

TEST(AdapterNode, TheMonitorSeesItLeaveAndComeBackOnceEachOnTheOwnersThread) {
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));
    const DWORD owner = GetCurrentThreadId();
    int arrived = 0;
    int removed = 0;
    bool elsewhere = false;
    TPortMonitor monitor(nullptr);
    monitor.SetFolders({"/dev"});
    monitor.SetOnPortArrived([&](TObject*, const std::string& name) {
        elsewhere |= GetCurrentThreadId() != owner;
        arrived += name == drivers::kAdapter;
    });
    monitor.SetOnPortRemoved([&](TObject*, const std::string& name) {
        elsewhere |= GetCurrentThreadId() != owner;
        removed += name == drivers::kAdapter;
    });
    ASSERT_TRUE(monitor.Open());

    std::string why;
    ASSERT_TRUE(drivers::AskHost("unplug", &why)) << why;
    EXPECT_TRUE(PumpUntil([&] { return removed > 0; }, drivers::kGuestLimitMs));
    ASSERT_TRUE(drivers::AskHost("replug", &why)) << why;
    EXPECT_TRUE(PumpUntil([&] { return arrived > 0; }, drivers::kGuestLimitMs));
    // Anything reported twice would come right behind the first report.
    PumpUntil([] { return false; }, 500);
    monitor.Close();

    EXPECT_EQ(removed, 1);
    EXPECT_EQ(arrived, 1);
    EXPECT_FALSE(elsewhere);
}

}  // namespace
