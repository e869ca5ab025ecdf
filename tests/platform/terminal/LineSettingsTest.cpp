// Line settings beyond 8N1 on a real pseudo-terminal: each row is set with
// SetCommState, read back with GetCommState, and looked at from the far side
// (termios of the slave, as the master sees it). Where the pseudo-terminal
// driver overrides a setting, the row says so and expects what it gives.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "support/DeviceTestKit.h"
#include "support/Pty.h"

using namespace testsupport;

namespace {

constexpr BYTE kMark = 3;
constexpr BYTE kSpace = 4;

struct Line {
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
    bool rtsCts;
    bool xonXoff;
};

struct Row {
    const char* name;
    Line set;
    Line expected;  // what GetCommState gives back
    const char* why;
};

// The pseudo-terminal driver keeps its slave at 8 data bits without parity
// whatever is asked (it has no wire to frame), so size and parity read back as
// 8 and none there; stop bits and both kinds of flow control are kept. With 5
// data bits, Linux's two stop bits are one and a half, as the DCB counts them.
const Row kRows[] = {
    {"8N1", {8, NOPARITY, ONESTOPBIT, false, false}, {8, NOPARITY, ONESTOPBIT, false, false}, ""},
    {"8N2", {8, NOPARITY, TWOSTOPBITS, false, false}, {8, NOPARITY, TWOSTOPBITS, false, false}, ""},
    {"8O1",
     {8, ODDPARITY, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver clears parity"},
    {"8E1",
     {8, EVENPARITY, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver clears parity"},
    {"8M1",
     {8, kMark, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver clears parity"},
    {"8S1",
     {8, kSpace, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver clears parity"},
    {"7E1",
     {7, EVENPARITY, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver forces 8 data bits, no parity"},
    {"6N1",
     {6, NOPARITY, ONESTOPBIT, false, false},
     {8, NOPARITY, ONESTOPBIT, false, false},
     "pty driver forces 8 data bits"},
    {"5N1.5",
     {5, NOPARITY, ONE5STOPBITS, false, false},
     {8, NOPARITY, TWOSTOPBITS, false, false},
     "pty driver forces 8 data bits; the stop bit kept reads as two at 8 bits"},
    {"8N1 RTS/CTS",
     {8, NOPARITY, ONESTOPBIT, true, false},
     {8, NOPARITY, ONESTOPBIT, true, false},
     ""},
    {"8N1 XON/XOFF",
     {8, NOPARITY, ONESTOPBIT, false, true},
     {8, NOPARITY, ONESTOPBIT, false, true},
     ""},
    {"8N2 RTS/CTS XON/XOFF",
     {8, NOPARITY, TWOSTOPBITS, true, true},
     {8, NOPARITY, TWOSTOPBITS, true, true},
     ""},
};

std::string Describe(const DCB& d) {
    return "ByteSize " + std::to_string(d.ByteSize) + " Parity " + std::to_string(d.Parity) +
           " fParity " + std::to_string(d.fParity) + " StopBits " + std::to_string(d.StopBits) +
           " fOutxCtsFlow " + std::to_string(d.fOutxCtsFlow) + " fRtsControl " +
           std::to_string(d.fRtsControl) + " fOutX " + std::to_string(d.fOutX) + " fInX " +
           std::to_string(d.fInX);
}

TEST(LineSettings, EachRowReadsBackAsTheDriverKeepsIt) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.name) + (row.why[0] ? std::string(" (") + row.why + ")" : ""));
        Pty pty;
        HANDLE device = OpenDevice(pty.SlavePath());
        ASSERT_NE(device, INVALID_HANDLE_VALUE);

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(device, &dcb));
        dcb.BaudRate = 19200;
        dcb.ByteSize = row.set.byteSize;
        dcb.Parity = row.set.parity;
        dcb.fParity = row.set.parity != NOPARITY;
        dcb.StopBits = row.set.stopBits;
        dcb.fOutxCtsFlow = row.set.rtsCts;
        dcb.fRtsControl = row.set.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = row.set.xonXoff;
        dcb.fInX = row.set.xonXoff;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        ASSERT_TRUE(SetCommState(device, &dcb)) << GetLastError();

        DCB back{};
        back.DCBlength = sizeof back;
        ASSERT_TRUE(GetCommState(device, &back));
        SCOPED_TRACE("read back: " + Describe(back));
        const Line& want = row.expected;
        EXPECT_EQ(back.BaudRate, 19200u);
        EXPECT_EQ(back.ByteSize, want.byteSize);
        EXPECT_EQ(back.Parity, want.parity);
        EXPECT_EQ(back.fParity, want.parity != NOPARITY ? 1u : 0u);
        EXPECT_EQ(back.StopBits, want.stopBits);
        EXPECT_EQ(back.fOutxCtsFlow, want.rtsCts ? 1u : 0u);
        EXPECT_EQ(back.fRtsControl,
                  static_cast<DWORD>(want.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE));
        EXPECT_EQ(back.fOutX, want.xonXoff ? 1u : 0u);
        EXPECT_EQ(back.fInX, want.xonXoff ? 1u : 0u);
        EXPECT_EQ(back.XonChar, 0x11);
        EXPECT_EQ(back.XoffChar, 0x13);

        // The far side sees the same: the master's termios are its slave's.
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.Master(), &t), 0);
        const bool twoStop = want.stopBits != ONESTOPBIT;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, twoStop);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, want.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, want.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, want.xonXoff);
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        EXPECT_EQ(t.c_cflag & CSIZE, kSizes[want.byteSize - 5]);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
        CloseHandle(device);
    }
}

}  // namespace
