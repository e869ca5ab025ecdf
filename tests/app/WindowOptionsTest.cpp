// --baud, --read-interval and --log on the window's command line reach the
// window's component: parsed as the program parses them and applied as the
// program applies them to a fresh window, they show when the Open button is
// clicked: the line speed in the pty's settings as its far side sees them, the
// read interval in the device's time-outs, and the open and close in the log.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QPushButton>
#include <memory>
#include <string>

#include "app/Options.h"
#include "app/PortOptions.h"
#include "app/Unit1.h"
#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/TraceLog.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace {

TEST(WindowOptions, BaudReadIntervalAndLogReachTheComponentWhenTheWindowOpens) {
    testsupport::Pty peer({.raw = true});
    testsupport::TempDir dir;
    const std::string log = dir.File("window.log");
    const ParsedOptions parsed = ParseOptions(
        {"--port", peer.SlavePath(), "--baud", "57600", "--read-interval", "7", "--log", log});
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

        form->CloseButton->click();
        EXPECT_TRUE(form->OpenButton->isEnabled());
    }
    // The log of that opening: the threads waited, and the close was traced.
    const std::string text = testsupport::ReadFileBytes(log);
    EXPECT_NE(text.find("Waiting for data from comm connection.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Stopping the Comm\r\nClosing Read Thread \r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Write thread shutting down\r\n"), std::string::npos) << text;
    // The log's name is the program's: leave none behind for later tests.
    comm32_internal::EmptyLogFileName();
}

}  // namespace
