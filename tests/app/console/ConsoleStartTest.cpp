// How the console starts, as the built program shows it on real
// pseudo-terminals: a device named bare (or an option of the console's)
// starts it at 115200 baud, the first line names the port and the line as
// the device took it, parity and flow control reach the line (the far side
// reads them back with tcgetattr), what cannot be had is refused with the
// reason, no device is never a guess at one, and every message is plain
// ASCII in the C locale.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Win32Internal.h"
#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/OnTerminal.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/SysfsTree.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Commtest;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::kLimitMs;
using testsupport::Pty;

const int kTerminalLimit = testsupport::TerminalLimitMs();

// The arguments with PORT standing for the device.
std::vector<std::string> WithPort(const std::vector<std::string>& args, const std::string& port) {
    std::vector<std::string> out;
    for (const std::string& arg : args) out.push_back(arg == "PORT" ? port : arg);
    return out;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + ' ';
    return s;
}

termios LineOf(const Pty& peer) {
    termios t{};
    EXPECT_EQ(::tcgetattr(peer.Master(), &t), 0);
    return t;
}

speed_t SpeedOf(const Pty& peer) {
    const termios t = LineOf(peer);
    return ::cfgetospeed(&t);
}

// Sends one line through the program and reads it at the far side: the port
// is open, and set up, once it has come.
bool LineGoesThrough(ChildProcess& child, Pty& peer) {
    return child.WriteInput("ping\n") && FarSideReads(peer, 6) == "ping\r\n";
}

TEST(ConsoleStart, ADeviceNamedBareOrAConsoleOptionStartsTheConsoleAt115200) {
    // The pty starts at 38400: a line at 115200 was set by the console.
    const std::vector<std::vector<std::string>> rows = {
        {"PORT"},
        {"--console", "PORT"},
        {"--hex", "--port", "PORT"},
        {"PORT", "--parity", "none"},
    };
    for (const auto& row : rows) {
        FarSide peer;
        ASSERT_NE(SpeedOf(peer), B115200);
        const std::vector<std::string> args = WithPort(row, peer.SlavePath());
        SCOPED_TRACE(Joined(args));
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
        EXPECT_EQ(SpeedOf(peer), B115200);
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
        EXPECT_EQ(child.Err(), "");  // line mode: nothing said when all is well
    }
}

// On a terminal the first line says where the session is and how the line
// is set, as the device has it after the opening.
TEST(ConsoleStart, TheFirstLineNamesThePortAndTheLineInForce) {
    struct Row {
        std::vector<std::string> args;
        std::string line;  // after "commtest: PORT at "
    } rows[] = {
        {{"PORT"}, "115200 8N1"},
        {{"PORT", "-b", "9600", "--flow", "rts"}, "9600 8N1, RTS/CTS"},
        {{"PORT", "-f", "x"}, "115200 8N1, XON/XOFF"},
        // The pty refuses parity: the line in force has none.
        {{"PORT", "--parity", "even"}, "115200 8N1"},
    };
    for (const Row& row : rows) {
        FarSide peer;
        std::vector<std::string> command = WithPort(row.args, peer.SlavePath());
        SCOPED_TRACE(Joined(command));
        command.insert(command.begin(), COMMTEST_PATH);
        testsupport::OnTerminal term(command);
        ASSERT_TRUE(term.Started());
        const std::string first = "commtest: " + peer.SlavePath() + " at " + row.line +
                                  "; Ctrl-T q quits, Ctrl-T ? lists keys\r\n";
        ASSERT_TRUE(term.WaitShown("lists keys\r\n", kTerminalLimit)) << term.Shown();
        EXPECT_TRUE(term.Shown().starts_with(first)) << term.Shown();
        ASSERT_TRUE(term.Type("\x14q"));
        EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
    }
}

// The flow control asked for is in the pty's settings, read from its far
// side; "none" clears what the device had.
TEST(ConsoleStart, FlowControlReachesTheLine) {
    struct Row {
        std::vector<std::string> flow;
        bool rtsCts, xonXoff;
    } rows[] = {
        {{"--flow", "rts"}, true, false},
        {{"-f", "h"}, true, false},
        {{"--flowcontrol=xon"}, false, true},
        {{"--flow", "none"}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Joined(row.flow));
        FarSide peer;
        // The opposite of what is asked, so that each bit seen was set by the console.
        termios before = LineOf(peer);
        before.c_cflag = row.rtsCts ? before.c_cflag & ~CRTSCTS : before.c_cflag | CRTSCTS;
        before.c_iflag =
            row.xonXoff ? before.c_iflag & ~(IXON | IXOFF) : before.c_iflag | IXON | IXOFF;
        ASSERT_EQ(::tcsetattr(peer.Master(), TCSANOW, &before), 0);
        std::vector<std::string> args = {peer.SlavePath()};
        args.insert(args.end(), row.flow.begin(), row.flow.end());
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
        const termios t = LineOf(peer);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, row.xonXoff);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, row.xonXoff);
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    }
}

// A pty has no parity: the console says so in plain words and the session
// runs, with the speed and flow control asked for set all the same.
TEST(ConsoleStart, ParityThatThePtyRefusesIsSaidAndTheSessionRuns) {
    for (const std::vector<std::string>& parity :
         {std::vector<std::string>{"--parity", "even"}, {"-y", "o"}, {"--parity=mark"}}) {
        SCOPED_TRACE(Joined(parity));
        FarSide peer;
        std::vector<std::string> args = {peer.SlavePath(), "--flow", "rts", "-b", "57600"};
        args.insert(args.end(), parity.begin(), parity.end());
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitStderrContains("not applied", kLimitMs)) << child.Err();
        ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
        ASSERT_TRUE(peer.WriteAll("pong\r\n"));
        ASSERT_TRUE(child.WaitStdoutContains("pong\r\n", kLimitMs)) << child.Out();
        const termios t = LineOf(peer);
        EXPECT_EQ(t.c_cflag & PARENB, 0u);
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(::cfgetospeed(&t), B57600);
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
        const std::string name = parity.back() == "o" ? "odd"
                                 : parity.size() == 1 ? "mark"
                                                      : "even";
        EXPECT_EQ(child.Err(), "commtest: " + peer.SlavePath() + ": --parity " + name +
                                   " not applied: the device refused it (a pseudo-terminal has "
                                   "no parity); the line stays at parity none\n");
    }
}

TEST(ConsoleStart, DataBitsAndStopBitsOtherThan8N1AreRefusedWithTheReason) {
    struct Row {
        std::vector<std::string> args;
        std::string reason;
    } rows[] = {
        {{"--databits", "7"}, "--databits 7: not possible: the port always has 8 data bits"},
        {{"-d", "5"}, "--databits 5: not possible: the port always has 8 data bits"},
        {{"--stopbits=2"}, "--stopbits 2: not possible: the port always has 1 stop bit"},
        {{"-s", "2"}, "--stopbits 2: not possible: the port always has 1 stop bit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        FarSide peer;
        std::vector<std::string> args = {peer.SlavePath()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ChildProcess child(Commtest(args));
        EXPECT_EQ(child.WaitExit(kLimitMs), 64);
        EXPECT_TRUE(child.Err().starts_with("commtest: " + row.reason + "\n")) << child.Err();
        EXPECT_EQ(peer.ReadAvailable(), "");  // the port was never opened
    }
    // What the port has anyway is no refusal.
    FarSide peer;
    ChildProcess child(Commtest({peer.SlavePath(), "--databits", "8", "-s", "1"}));
    ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
}

// Without a device (and, for the window, without a display), the program
// lists the ports there are and opens none: not COM2, not anything.
TEST(ConsoleStart, NoDeviceNamedListsThePortsAndOpensNone) {
    testsupport::SysfsTree tree;
    tree.AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
    tree.AddTty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    testsupport::TempDir dir;
    const std::string log = dir.File("trace.log");
    const std::vector<std::vector<std::string>> rows = {
        {},                           // the window, with no display
        {"--log", log},               // the same, with a trace log that must stay unmade
        {"--console", "--log", log},  // the console, with no device
        {"--hex", "-b", "9600"},      // an option of the console's, no device
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Joined(row));
        ChildProcess::Setup setup = Commtest(row);
        setup.env = {{"DISPLAY", ""},
                     {"WAYLAND_DISPLAY", ""},
                     {"QT_QPA_PLATFORM", ""},
                     {"COMMTEST_SYSFS_ROOT", tree.Sys().string()},
                     {"COMMTEST_DEV_ROOT", tree.Dev().string()}};
        ChildProcess child(setup);
        EXPECT_EQ(child.WaitExit(kLimitMs), 1);
        const std::string& err = child.Err();
        EXPECT_NE(err.find("no device named"), std::string::npos) << err;
        EXPECT_NE(err.find("commtest DEVICE"), std::string::npos) << err;
        EXPECT_NE(err.find(tree.Dev().string() + "/ttyS0\n  driver: serial8250\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(tree.Dev().string() + "/ttyUSB0\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("COM2"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(log));
        EXPECT_EQ(child.Out(), "");
    }
    // A port named for the window, with no display: the console is offered on it.
    {
        ChildProcess::Setup setup = Commtest({"--port", "/dev/ttyUSB7"});
        setup.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
        ChildProcess child(setup);
        EXPECT_EQ(child.WaitExit(kLimitMs), 1);
        EXPECT_NE(child.Err().find("no display"), std::string::npos) << child.Err();
        EXPECT_NE(child.Err().find("commtest /dev/ttyUSB7 runs the console"), std::string::npos)
            << child.Err();
    }
    // With no ports at all, that is said instead of an empty list.
    testsupport::SysfsTree empty;
    ChildProcess::Setup setup = Commtest({"--console"});
    setup.env = {{"COMMTEST_SYSFS_ROOT", empty.Sys().string()},
                 {"COMMTEST_DEV_ROOT", empty.Dev().string()}};
    ChildProcess child(setup);
    EXPECT_EQ(child.WaitExit(kLimitMs), 1);
    EXPECT_NE(child.Err().find("no serial ports found"), std::string::npos) << child.Err();
}

bool Ascii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Every message of the console in the C locale: English, ASCII, naming the
// port, saying what happened. The component's own (Russian) texts show only
// with --verbose.
TEST(ConsoleStart, MessagesArePlainAsciiAndNameThePort) {
    Pty held({.raw = true});
    HANDLE holder = CreateFileA(held.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    testsupport::TempDir dir;
    const std::string file = dir.File("plain-file");
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("not a port", f);
        std::fclose(f);
    }
    FarSide modemless;
    FarSide vanishing;

    struct Row {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error
        int status;
        bool hangUp = false;  // the far side vanishes once a line went through
    } rows[] = {
        {{"/nonexistent/ttyUSB9"},
         "commtest: /nonexistent/ttyUSB9: cannot open: no such device\n",
         1},
        {{file}, "commtest: " + file + ": cannot open: not a serial device\n", 1},
        {{"/dev/null"}, "commtest: /dev/null: cannot open: not a serial device\n", 1},
        {{held.SlavePath()},
         "commtest: " + held.SlavePath() + ": busy: another program has it open\n",
         1},
        {{modemless.SlavePath(), "--dtr", "off"},
         "commtest: " + modemless.SlavePath() +
             ": --dtr and --rts not applied: the device has no modem lines\n",
         0},
        {{vanishing.SlavePath()},
         "commtest: " + vanishing.SlavePath() + ": the device went away; the session ends\n",
         2,
         true},
        {{"--console"}, "", 1},
        {{"/dev/ttyS0", "--databits", "7"}, "", 64},
        {{"/dev/ttyS0", "--parity", "even-ish"}, "", 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Joined(row.args));
        ChildProcess::Setup setup = Commtest(row.args);
        setup.env = {{"LC_ALL", "C"}, {"LANG", "C"}, {"LANGUAGE", ""}};
        ChildProcess child(setup);
        ASSERT_TRUE(child.Started());
        if (row.status == 0 || row.hangUp) {
            FarSide& peer = row.hangUp ? vanishing : modemless;
            ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
            if (row.hangUp) {
                peer.CloseMaster();
            } else {
                child.CloseInput();
            }
        }
        EXPECT_EQ(child.WaitExit(kLimitMs), row.status);
        EXPECT_TRUE(Ascii(child.Err())) << child.Err();
        EXPECT_FALSE(child.Err().empty());
        if (!row.message.empty()) {
            EXPECT_EQ(child.Err(), row.message);
        }
    }

    // --verbose adds the component's own words after the console's.
    ChildProcess::Setup setup = Commtest({"/nonexistent/ttyUSB9", "--verbose"});
    ChildProcess verbose(setup);
    EXPECT_EQ(verbose.WaitExit(kLimitMs), 1);
    EXPECT_EQ(verbose.Err(),
              "commtest: /nonexistent/ttyUSB9: cannot open: no such device [the component: "
              "Ошибка открытия порта.]\n");
    CloseHandle(holder);
}

}  // namespace
