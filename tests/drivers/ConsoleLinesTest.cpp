// The console's line keys on a real UART: Ctrl-T d and r set the driver's
// DTR and RTS, Ctrl-T L shows them and the inputs (the 16550's loopback
// shows DTR as DSR and RTS as CTS), Ctrl-T p pulses DTR, Ctrl-T b sends a break.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>

#include "Guest.h"
#include "support/OnTerminal.h"

namespace {

constexpr int kLoopback = 0x8000;  // TIOCM_LOOP, which glibc's headers leave out

TEST(ConsoleLines, KeysSetTheDriversLinesAndShowThem) {
    drivers::RawPort outside(drivers::kUart, 0);
    ASSERT_TRUE(outside.Ok());
    ASSERT_EQ(::ioctl(outside.Fd(), TIOCMBIS, &kLoopback), 0);
    const auto lines = [&] {
        int bits = 0;
        ::ioctl(outside.Fd(), TIOCMGET, &bits);
        return bits;
    };
    const int limit = static_cast<int>(drivers::kGuestLimitMs);
    testsupport::OnTerminal term({COMMTEST_PATH, "--console", "--port", drivers::kUart});
    ASSERT_TRUE(term.WaitShown("Ctrl-T q quits", limit)) << term.Shown();

    ASSERT_TRUE(term.Type("\x14L"));
    EXPECT_TRUE(term.WaitShown("commtest: DTR on, RTS on, CTS on, DSR on, RI off", limit))
        << term.Shown();
    ASSERT_TRUE(
        term.Type("\x14"
                  "d"));
    ASSERT_TRUE(term.WaitShown("commtest: DTR off\r\n", limit)) << term.Shown();
    EXPECT_EQ(lines() & TIOCM_DTR, 0);
    ASSERT_TRUE(term.Type("\x14r"));
    ASSERT_TRUE(term.WaitShown("commtest: RTS off\r\n", limit)) << term.Shown();
    EXPECT_EQ(lines() & TIOCM_RTS, 0);
    ASSERT_TRUE(term.Type("\x14L"));
    EXPECT_TRUE(term.WaitShown("commtest: DTR off, RTS off, CTS off, DSR off, RI off", limit))
        << term.Shown();
    ASSERT_TRUE(term.Type("\x14p"));
    ASSERT_TRUE(term.WaitShown("commtest: DTR off for 100 ms, then on\r\n", limit)) << term.Shown();
    EXPECT_NE(lines() & TIOCM_DTR, 0);
    ASSERT_TRUE(
        term.Type("\x14"
                  "b"));
    EXPECT_TRUE(term.WaitShown("commtest: break sent (250 ms)\r\n", limit)) << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(limit), 0) << term.Shown();
    ::ioctl(outside.Fd(), TIOCMBIC, &kLoopback);
}

}  // namespace
