// The console front end, run as the built program on real pseudo-terminals:
// lines out with CR LF, chunks in as lines, open failures, the far side
// vanishing, signals, the port list and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "component/PortList.h"
#include "platform/Win32Internal.h"
#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/Pty.h"
#include "support/Pump.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Commtest;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::kLimitMs;
using testsupport::Pty;

// ClosePort waits up to 5 s for each worker thread; anything past that is a hang.

// True when an exclusive opener gets the port: no one else holds it.
bool PortIsFree(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TEST(Console, AScriptGoesOutLineByLineAndTheFarSideShowsOnStandardOutput) {
    FarSide peer;
    ChildProcess child(Commtest({"--console", "--port", peer.SlavePath()}));
    ASSERT_TRUE(child.Started());

    // Piped bytes arrive unchanged (the 1251 bytes of "Привет" too).
    const std::string script = "first\nsecond line\n\n\xCF\xF0\xE8\xE2\xE5\xF2\n";
    ASSERT_TRUE(child.WriteInput(script));
    const std::string expected = "first\r\nsecond line\r\n\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n";
    EXPECT_EQ(FarSideReads(peer, expected.size()), expected);

    // Each chunk as it came, its own line ends the only line breaks; a zero
    // byte shows as an escape and what follows it still shows.
    ASSERT_TRUE(peer.WriteAll("reply one\r\n"));
    ASSERT_TRUE(child.WaitStdoutContains("reply one\r\n", kLimitMs)) << child.Out();
    ASSERT_TRUE(peer.WriteAll(std::string_view("cut\0hidden\r\n", 12)));
    ASSERT_TRUE(child.WaitStdoutContains("hidden\r\n", kLimitMs)) << child.Out();

    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    EXPECT_EQ(child.Out(), "reply one\r\ncut\\x00hidden\r\n");
    EXPECT_TRUE(PortIsFree(peer.SlavePath()));
}

TEST(Console, EndOfInputRightAfterAScriptStillSendsEveryLine) {
    FarSide peer;
    ChildProcess child(Commtest({"--console", "--port", peer.SlavePath()}));
    ASSERT_TRUE(child.Started());
    std::string script, expected;
    for (int i = 0; i < 300; ++i) {
        const std::string line = "line " + std::to_string(i) + " of a script piped in at once";
        script += line + "\n";
        expected += line + "\r\n";
    }
    ASSERT_TRUE(child.WriteInput(script));
    child.CloseInput();  // end of input comes with the script, not after it is out
    EXPECT_EQ(FarSideReads(peer, expected.size()), expected);
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
}

TEST(Console, OpenFailuresSayWhatHappenedInPlainWordsAndEndWithStatus1) {
    Pty held({.raw = true});
    HANDLE holder = CreateFileA(held.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    char file[] = "/tmp/commtest-plain-file-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Case {
        std::string port;
        std::string message;
        std::vector<std::string> extra = {};
    } cases[] = {
        {"/nonexistent/ttyUSB9", "commtest: /nonexistent/ttyUSB9: cannot open: no such device\n"},
        {file, std::string("commtest: ") + file + ": cannot open: not a serial device\n"},
        {held.SlavePath(),
         "commtest: " + held.SlavePath() + ": busy: another program has it open\n"},
        // A character device that is no terminal: the component would take it.
        {"/dev/null", "commtest: /dev/null: cannot open: not a serial device\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--console", "--port", c.port};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess child(Commtest(args));
        EXPECT_EQ(child.WaitExit(kLimitMs), 1) << c.port;
        EXPECT_EQ(child.Err(), c.message) << c.port;
        EXPECT_EQ(child.Out(), "") << c.port;
    }
    CloseHandle(holder);
    ::unlink(file);
}

// A session set up for a board, tried on a virtual port: it connects, and
// says that the lines asked for were not set.
TEST(Console, DtrOrRtsAskedOfADeviceWithoutModemLinesAreSkippedAndTheSessionRuns) {
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{"--dtr", "off"}, {"--rts", "on"}, {"--dtr=on", "--rts=off"}}) {
        SCOPED_TRACE(lines[0]);
        FarSide peer;
        std::vector<std::string> args = {"--console", "--port", peer.SlavePath()};
        args.insert(args.end(), lines.begin(), lines.end());
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.WriteInput("ping\n"));
        EXPECT_EQ(FarSideReads(peer, 6), "ping\r\n");
        ASSERT_TRUE(child.WaitStderrContains("no modem lines", kLimitMs)) << child.Err();
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
        EXPECT_EQ(child.Err(),
                  "commtest: " + peer.SlavePath() +
                      ": --dtr and --rts not applied: the device has no modem lines\n");
    }
}

// In line mode a hang-up ends the program with status 2, unless --reconnect
// (ConsoleReconnect tests); --exit-on-hangup and --no-reconnect say the same.
TEST(Console, TheFarSideVanishingInLineModeSaysSoAndEndsWithStatus2) {
    for (const char* option : {"", "--exit-on-hangup", "--no-reconnect"}) {
        SCOPED_TRACE(option);
        FarSide peer;
        std::vector<std::string> args = {"--console", "--port", peer.SlavePath()};
        if (*option) args.push_back(option);
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.WriteInput("ping\n"));
        ASSERT_EQ(FarSideReads(peer, 6), "ping\r\n");  // the port is open

        peer.CloseMaster();
        EXPECT_EQ(child.WaitExit(kLimitMs), 2) << child.Err();
        EXPECT_EQ(child.Err(),
                  "commtest: " + peer.SlavePath() + ": the device went away; the session ends\n");
    }
}

TEST(Console, ASignalWhileTrafficFlowsClosesThePortAndEndsWithStatus0) {
    for (const int signal : {SIGTERM, SIGINT}) {
        FarSide peer;
        ChildProcess child(Commtest({"--console", "--port", peer.SlavePath()}));
        ASSERT_TRUE(child.WriteInput("go\n"));
        ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");

        // Traffic both ways: the far side streams lines and keeps reading
        // what the program sends, until the test stops it. Once the port is
        // closed its writes fill the line and wait: each wait is short, so
        // that the stop is seen at once (a sanitized program takes long
        // enough to end for the line to fill).
        std::atomic<bool> stop{false};
        std::thread farSide([&] {
            const std::string line = "streaming data line\r\n";
            char sink[4096];
            while (!stop) {
                peer.WriteAll(line, 50);
                while (::read(peer.Master(), sink, sizeof sink) > 0) {
                }
            }
        });
        ASSERT_TRUE(child.WaitStdoutContains("streaming data line", kLimitMs));
        for (int i = 0; i < 50; ++i) child.WriteInput("to the far side\n");
        child.Signal(signal);
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << "signal " << signal << ": " << child.Err();
        stop = true;
        farSide.join();
        EXPECT_TRUE(PortIsFree(peer.SlavePath()));
    }
}

TEST(Console, TheDemoDeviceEchoesEachLine) {
    ChildProcess child(Commtest({"--console", "--demo"}));
    ASSERT_TRUE(child.WriteInput("hello demo\n"));
    EXPECT_TRUE(child.WaitStdoutContains("hello demo\r\n", kLimitMs)) << child.Out();
    ASSERT_TRUE(child.WriteInput("second\n"));
    EXPECT_TRUE(child.WaitStdoutContains("second\r\n", kLimitMs)) << child.Out();
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    EXPECT_EQ(child.Out(), "hello demo\r\nsecond\r\n");  // no blank line added
}

TEST(ListPorts, ListsTheMachinesPortsAndWithDemoItsPseudoTerminal) {
    ChildProcess plain(Commtest({"--list-ports"}));
    EXPECT_EQ(plain.WaitExit(kLimitMs), 0);
    EXPECT_EQ(plain.Out(), FormatPortList(ListSerialPorts()));

    ChildProcess demo(Commtest({"--list-ports", "--demo"}));
    EXPECT_EQ(demo.WaitExit(kLimitMs), 0);
    const std::string machine = FormatPortList(ListSerialPorts());
    ASSERT_EQ(demo.Out().substr(0, machine.size()), machine);
    const std::string last = demo.Out().substr(machine.size());
    EXPECT_EQ(last.rfind("/dev/pts/", 0), 0u) << last;
    EXPECT_EQ(last.substr(last.find('\n')), "\n  driver: demo (built-in virtual device)\n") << last;
}

TEST(CommandLine, BadOptionsGiveAUsageLineAndStatus64) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--console", "--baud"},
        {"--console", "--baud", "fast"},
        {"--list-ports", "--port", "/dev/ttyS1"},
        {"--list-ports", "extra"},
        {"--console", "--raw", "--hex"},
        {"--console", "--raw", "--timestamps"},
        {"--console", "--map", "cr-lf"},
        {"/dev/ttyS0", "--parity", "maybe"},
        {"/dev/ttyS0", "--flow", "both"},
        {"/dev/ttyS0", "--databits", "7"},
        {"--watch"},
        {"--console", "-platform", "offscreen"},
    };
    for (const auto& args : bad) {
        ChildProcess child(Commtest(args));
        EXPECT_EQ(child.WaitExit(kLimitMs), 64) << args[0];
        EXPECT_NE(child.Err().find("usage: commtest"), std::string::npos) << child.Err();
        EXPECT_EQ(child.Out(), "");
    }
    // The window without any display: a hint instead of Qt's abort.
    ChildProcess::Setup noDisplay = Commtest({});
    noDisplay.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    ChildProcess window(noDisplay);
    EXPECT_EQ(window.WaitExit(kLimitMs), 1);
    EXPECT_NE(window.Err().find("commtest DEVICE"), std::string::npos) << window.Err();

    ChildProcess help(Commtest({"--help"}));
    EXPECT_EQ(help.WaitExit(kLimitMs), 0);
    EXPECT_NE(help.Out().find("usage: commtest"), std::string::npos);
    EXPECT_NE(help.Out().find("--console"), std::string::npos);
}

}  // namespace
