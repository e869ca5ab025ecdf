// --baud, --read-interval and --log on the window's command line reach the
// window's component: parsed as the program parses them and applied as the
// program applies them to a fresh window, they show when the Open button is
// clicked: the line speed in the pty's settings as its far side sees them, the
// read interval in the device's time-outs, and the open and close in the log.
// The log is a tapped pty, so the test knows when the read thread has armed
// its read before it closes: a close that came first would rightly leave no
// such line.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>

#include "app/options/Options.h"
#include "app/options/PortOptions.h"
#include "app/window/Unit1.h"
#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/TraceLog.h"
#include "support/LogTap.h"
#include "support/Pty.h"

namespace {

TEST(WindowOptions, BaudReadIntervalAndLogReachTheComponentWhenTheWindowOpens) {
    testsupport::Pty peer({.raw = true});
    testsupport::LogTap log;
    const ParsedOptions parsed = ParseOptions({"--port", peer.SlavePath(), "--baud", "57600",
                                               "--read-interval", "7", "--log", log.Path()});
    ASSERT_TRUE(parsed.options) << parsed.error;
    {
        auto form = std::make_unique<TForm1>();
        ApplyPortOptions(*form->Comm321, *parsed.options);
        form->show();
        form->OpenButton->click();
        ASSERT_TRUE(form->CloseButton->isEnabled()) << "the port did not open";

        termios t{};
        ASSERT_EQ(::tcgetattr(peer.Master(), &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600));
        COMMTIMEOUTS timeouts{};
        ASSERT_TRUE(
            GetCommTimeouts(comm32_internal::TestAccess::CommHandle(*form->Comm321), &timeouts));
        EXPECT_EQ(timeouts.ReadIntervalTimeout, 7u);

        // The log of this opening: the read thread waits, then the close is traced.
        EXPECT_GE(log.WaitForLine("Waiting for data from comm connection."), 0);
        form->CloseButton->click();
        EXPECT_TRUE(form->OpenButton->isEnabled());
    }
    const long stopping = log.WaitForLine("Stopping the Comm");
    EXPECT_GE(stopping, 0);
    const auto after = static_cast<size_t>(std::max(stopping, 0L));
    EXPECT_EQ(log.WaitForLine("Closing Read Thread ", after), stopping + 1);
    EXPECT_GE(log.WaitForLine("Write thread shutting down", after), 0);
    // The log's name is the program's: leave none behind for later tests.
    comm32_internal::EmptyLogFileName();
}

}  // namespace
