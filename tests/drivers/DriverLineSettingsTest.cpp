// What OpenPort does to a line that was set up before it, on both real
// drivers (a pseudo-terminal forces 8N1 and cannot show this): it sets the
// baud rate, 8 data bits and one stop bit, and keeps everything else as the
// device had it: parity (odd, even, mark, space), RTS/CTS and XON/XOFF flow
// control, the flow-control characters. XON alone, without XOFF, is the
// kernel's default for a fresh terminal (Ctrl-S stops output), not a choice
// of flow control: raw mode clears it, so bytes 0x11 and 0x13 pass. Asked
// for with SetParity and SetFlowControl, parity and flow control are set.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "Guest.h"
#include "support/PortOwner.h"

namespace {

struct Row {
    const char* name;
    tcflag_t cflag;  // size, parity, stop bits, RTS/CTS as set before OpenPort
    tcflag_t iflag;  // IXON, IXOFF as set before OpenPort
    cc_t start;
    cc_t stop;
    tcflag_t ixonAfter;  // what OpenPort leaves of IXON and IXOFF
};

constexpr tcflag_t kXonXoff = IXON | IXOFF;

const Row kRows[] = {
    {"7O2 RTS/CTS XON/XOFF", CS7 | PARENB | PARODD | CSTOPB | CRTSCTS, kXonXoff, 0x11, 0x13,
     kXonXoff},
    {"7E1", CS7 | PARENB, 0, 0x11, 0x13, 0},
    {"8M1 XON/XOFF on other characters", CS8 | PARENB | PARODD | CMSPAR, kXonXoff, 0x01, 0x02,
     kXonXoff},
    {"8S2 RTS/CTS", CS8 | PARENB | CMSPAR | CSTOPB | CRTSCTS, 0, 0x11, 0x13, 0},
    {"8N1 with the kernel's default XON alone", CS8, IXON, 0x11, 0x13, 0},
};

constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

class DriverLineSettings : public ::testing::TestWithParam<std::string> {};

TEST_P(DriverLineSettings, OpenPortSetsSpeedSizeAndStopBitsAndKeepsTheRest) {
    const std::string port = GetParam();
    ASSERT_TRUE(drivers::WaitForPath(port, true));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Set up from outside, as stty would, and kept open to look again.
        drivers::RawPort outside(port, 9600);
        ASSERT_TRUE(outside.Ok());
        termios t = outside.Settings();
        t.c_cflag = (t.c_cflag & ~kLine) | row.cflag;
        t.c_iflag = (t.c_iflag & ~kXonXoff) | row.iflag;
        t.c_cc[VSTART] = row.start;
        t.c_cc[VSTOP] = row.stop;
        ASSERT_TRUE(outside.SetSettings(t));
        const termios set = outside.Settings();
        ASSERT_EQ(set.c_cflag & kLine, row.cflag) << "the driver does not keep this line";

        testsupport::PortOwner owner(port);
        owner.Comm.SetBaudRate(19200);
        ASSERT_TRUE(owner.Comm.OpenPort());
        const termios got = outside.Settings();
        owner.Comm.ClosePort();

        EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B19200));
        EXPECT_EQ(got.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(got.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(got.c_cflag & (PARENB | PARODD | CMSPAR), row.cflag & (PARENB | PARODD | CMSPAR));
        EXPECT_EQ(got.c_cflag & CRTSCTS, row.cflag & CRTSCTS);
        EXPECT_EQ(got.c_iflag & kXonXoff, row.ixonAfter);
        EXPECT_EQ(got.c_cc[VSTART], row.start);
        EXPECT_EQ(got.c_cc[VSTOP], row.stop);
        // Raw all the same: no echo, no line editing, no translation.
        EXPECT_EQ(got.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(got.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(got.c_oflag & OPOST, 0u);
    }
}

// Parity and flow control asked of the component before OpenPort replace
// what the device had, and GetLineSettings reads back what it took.
TEST_P(DriverLineSettings, ParityAndFlowControlAskedBeforeOpenPortReachTheDriver) {
    using P = TComm32::TParity;
    using F = TComm32::TFlowControl;
    const std::string port = GetParam();
    ASSERT_TRUE(drivers::WaitForPath(port, true));
    struct Asked {
        const char* name;
        P parity;
        F flow;
        tcflag_t cflag;   // parity and RTS/CTS expected
        tcflag_t iflag;   // IXON and IXOFF expected
        tcflag_t before;  // the device's own before OpenPort: each bit differs
        tcflag_t iBefore;
    };
    const Asked rows[] = {
        {"odd, RTS/CTS", P::Odd, F::RtsCts, PARENB | PARODD | CRTSCTS, 0, CMSPAR, kXonXoff},
        {"even, XON/XOFF", P::Even, F::XonXoff, PARENB, kXonXoff, PARODD | CRTSCTS, 0},
        {"mark, none", P::Mark, F::None, PARENB | PARODD | CMSPAR, 0, CRTSCTS, kXonXoff},
        {"space, none", P::Space, F::None, PARENB | CMSPAR, 0, PARODD, kXonXoff},
        {"none, none", P::None, F::None, 0, 0, PARENB | PARODD | CRTSCTS, kXonXoff},
    };
    for (const Asked& row : rows) {
        SCOPED_TRACE(row.name);
        drivers::RawPort outside(port, 9600);
        ASSERT_TRUE(outside.Ok());
        termios t = outside.Settings();
        t.c_cflag = (t.c_cflag & ~kLine) | CS8 | row.before;
        t.c_iflag = (t.c_iflag & ~kXonXoff) | row.iBefore;
        ASSERT_TRUE(outside.SetSettings(t));

        testsupport::PortOwner owner(port);
        owner.Comm.SetBaudRate(19200);
        owner.Comm.SetParity(row.parity);
        owner.Comm.SetFlowControl(row.flow);
        ASSERT_TRUE(owner.Comm.OpenPort());
        const termios got = outside.Settings();
        const TComm32::TLineSettings line = owner.Comm.GetLineSettings();
        owner.Comm.ClosePort();

        EXPECT_EQ(got.c_cflag & (PARENB | PARODD | CMSPAR | CRTSCTS), row.cflag);
        EXPECT_EQ(got.c_iflag & kXonXoff, row.iflag);
        EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B19200));
        EXPECT_EQ(line.BaudRate, 19200u);
        EXPECT_EQ(line.Parity, row.parity);
        EXPECT_EQ(line.FlowControl, row.flow);
        EXPECT_EQ(line.DataBits, 8);
        EXPECT_EQ(line.StopBits, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(OnBothDrivers, DriverLineSettings,
                         ::testing::Values(drivers::kUart, drivers::kAdapter),
                         [](const auto& info) {
                             return info.param == drivers::kUart ? "Uart8250" : "AdapterFtdi";
                         });

}  // namespace
