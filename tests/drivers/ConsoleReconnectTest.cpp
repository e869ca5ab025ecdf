// commtest --console --reconnect on the adapter, across a real unplug and
// replug: the console follows the device's node away and back, and what is
// typed after its return reaches the far side.
#include <gtest/gtest.h>

#include <string>

#include "Guest.h"
#include "support/ChildProcess.h"

namespace {

using testsupport::ChildProcess;

TEST(ConsoleOnTheAdapter, ReconnectsAcrossAnUnplugAndWhatIsTypedAfterwardsArrives) {
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));
    drivers::RawPort far(drivers::kUart, 115200);
    ASSERT_TRUE(far.Ok());
    const int limit = static_cast<int>(drivers::kGuestLimitMs);
    ChildProcess::Setup setup;
    setup.args = {COMMTEST_PATH, "--console",       "--line", "--reconnect",
                  "--port",      drivers::kAdapter, "--baud", "115200"};
    ChildProcess console(setup);
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.WriteInput("before\n"));
    EXPECT_EQ(far.Read(8), "before\r\n") << console.Err();

    std::string why;
    ASSERT_TRUE(drivers::AskHost("unplug", &why)) << why;
    ASSERT_TRUE(console.WaitStderrContains("the device went away; waiting for it to return", limit))
        << console.Err();
    ASSERT_TRUE(drivers::AskHost("replug", &why)) << why;
    ASSERT_TRUE(console.WaitStderrContains(drivers::kAdapter + ": reopened", limit))
        << console.Err();

    ASSERT_TRUE(console.WriteInput("after\n"));
    EXPECT_EQ(far.Read(7), "after\r\n") << console.Err();
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(limit), 0) << console.Err();
}

}  // namespace
