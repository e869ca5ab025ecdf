// The console in interactive mode, run as the built program on a terminal
// the test holds (ConsoleTmuxTest.cpp has it under tmux):
// keys as typed, Enter, the Ctrl-T escapes and their toggles, the echo, the
// terminal's settings restored on every way out, messages on lines of their
// own, following a device that is unplugged and plugged in again, and a
// standard output that no one reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/FarSide.h"
#include "support/OnTerminal.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"

namespace {

using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::TempDir;

const int kTerminalLimit = testsupport::TerminalLimitMs();
constexpr char kBanner[] = "Ctrl-T q quits";

// The program on a terminal of the test's own.
class OnTerminal : public testsupport::OnTerminal {
  public:
    explicit OnTerminal(std::vector<std::string> args, int stdoutFd = -1)
        : testsupport::OnTerminal(WithProgram(std::move(args)), stdoutFd) {}
    bool WaitShown(std::string_view text, int limitMs = kTerminalLimit) {
        return testsupport::OnTerminal::WaitShown(text, limitMs);
    }

  private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), COMMTEST_PATH);
        return args;
    }
};

TEST(ConsoleInteractive, KeysGoOutAsTypedAndCtrlTQEndsWithTheTerminalAsItWas) {
    struct Case {
        std::vector<std::string> extra;
        std::string keys;
        std::string sent;
    } cases[] = {
        // Ctrl-C is a key like any other; Enter sends CR; UTF-8 goes out as it is.
        {{},
         "ab\x03"
         "c\r",
         "ab\x03"
         "c\r"},
        {{}, "✓ Привет\r", "\xE2\x9C\x93 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r"},
        {{"--charset", "WINDOWS-1251"}, "Привет\r", "\xCF\xF0\xE8\xE2\xE5\xF2\r"},
        {{"--map", "crlf"}, "x\ry\r", "x\r\ny\r\n"},
        {{"--map", "lf"}, "x\r", "x\n"},
        {{"--raw"}, "\xD0\x9F\xFF\r", "\xD0\x9F\xFF\r"},  // no conversion
        // Ctrl-T Ctrl-T sends one Ctrl-T; Ctrl-T h only shows the list.
        {{},
         "a\x14\x14"
         "b\x14h"
         "c",
         "a\x14"
         "bc"},
    };
    for (const Case& c : cases) {
        FarSide peer;
        std::vector<std::string> args = {"--console", "--port", peer.SlavePath()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        OnTerminal term(args);
        ASSERT_TRUE(term.Started());
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        EXPECT_NE(term.Settings(), term.SettingsBefore()) << "the terminal is in raw mode";
        ASSERT_TRUE(term.Type(c.keys));
        EXPECT_EQ(FarSideReads(peer, c.sent.size()), c.sent) << c.keys;
        if (c.keys.find("\x14h") != std::string::npos) {
            EXPECT_TRUE(term.WaitShown("Ctrl-T Ctrl-T  send a Ctrl-T")) << term.Shown();
        }
        // Nothing is echoed: the typed text never shows.
        ASSERT_TRUE(term.Type("\x14q"));
        EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
        EXPECT_EQ(term.Shown().find(c.keys.substr(0, 2)), std::string::npos) << term.Shown();
        EXPECT_EQ(term.Settings(), term.SettingsBefore()) << c.keys;
    }
}

TEST(ConsoleInteractive, EchoShowsWhatIsSentAndReceivedTextShowsAsItComes) {
    FarSide peer;
    OnTerminal term(
        {"--console", "--echo", "--charset", "WINDOWS-1251", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    // A character that Windows-1251 lacks is refused, said so, and not
    // echoed: the echo is what went out.
    ASSERT_TRUE(term.Type("typed✓\r"));
    EXPECT_EQ(FarSideReads(peer, 6), "typed\r");
    EXPECT_TRUE(term.WaitShown("typed\r\n")) << term.Shown();
    EXPECT_TRUE(term.WaitShown("commtest: not in WINDOWS-1251, not sent: ✓\r\n")) << term.Shown();
    EXPECT_EQ(term.Shown().find("typed✓"), std::string::npos) << term.Shown();
    // Windows-1251 from the far side shows as UTF-8 on the terminal.
    ASSERT_TRUE(peer.WriteAll("\xCF\xF0\xE8\xE2\xE5\xF2\r\n"));
    EXPECT_TRUE(term.WaitShown("Привет")) << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

TEST(ConsoleInteractive, CtrlTKeysToggleEchoHexAndStampsAndShowTheSettingsEachOnItsOwnLine) {
    FarSide peer;
    OnTerminal term({"--console", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    // The device leaves its line open: the answer still starts a line of its own.
    ASSERT_TRUE(peer.WriteAll("prompt> "));
    ASSERT_TRUE(term.WaitShown("prompt> ")) << term.Shown();
    ASSERT_TRUE(
        term.Type("\x14"
                  "e"));
    EXPECT_TRUE(term.WaitShown("prompt> \r\ncommtest: echo on\r\n")) << term.Shown();
    ASSERT_TRUE(term.Type("hi"));
    EXPECT_EQ(FarSideReads(peer, 2), "hi");
    EXPECT_TRUE(term.WaitShown("echo on\r\nhi")) << term.Shown();

    ASSERT_TRUE(term.Type("\x14x"));
    EXPECT_TRUE(term.WaitShown("hi\r\ncommtest: hex view on\r\n")) << term.Shown();
    ASSERT_TRUE(peer.WriteAll("AB"));
    EXPECT_TRUE(
        term.WaitShown("00000008  41 42                                             |AB|\r\n"))
        << term.Shown();

    ASSERT_TRUE(term.Type("\x14t"));
    EXPECT_TRUE(term.WaitShown("|AB|\r\ncommtest: time stamps on (wall clock)\r\n"))
        << term.Shown();
    ASSERT_TRUE(peer.WriteAll("CD"));
    ASSERT_TRUE(term.WaitShown("|CD|\r\n")) << term.Shown();
    EXPECT_TRUE(std::regex_search(
        term.Shown(),
        std::regex(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] 0000000a  43 44 )")))
        << term.Shown();

    ASSERT_TRUE(
        term.Type("\x14"
                  "c"));
    EXPECT_TRUE(term.WaitShown("\r\ncommtest: " + peer.SlavePath() +
                               " at 115200 baud, parity none, flow control none, charset UTF-8, "
                               "hex view, time stamps on (wall clock), echo on, Enter sends CR, "
                               "ANSI sequences escaped, reconnect on\r\n"))
        << term.Shown();
    ASSERT_TRUE(term.Type("\x14z"));
    EXPECT_TRUE(
        term.WaitShown("commtest: Ctrl-T is followed by one of ?, q, b, B, c, e, f, l, L, p, s, "
                       "t, v, x, d, r, h, Ctrl-T (Ctrl-T ? lists them)\r\n"))
        << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
}

// Ctrl-T c says the parity and flow control the device took, read back from
// it: a pseudo-terminal takes the flow control asked and refuses parity.
TEST(ConsoleInteractive, CtrlTCShowsTheParityAndFlowControlTheDeviceTook) {
    const struct {
        std::vector<std::string> asked;
        const char* shown;
    } rows[] = {
        {{}, "parity none, flow control none"},
        {{"--flow", "rts"}, "parity none, flow control RTS/CTS"},
        {{"-f", "x"}, "parity none, flow control XON/XOFF"},
        {{"--parity", "even", "--flow", "rts"}, "parity none, flow control RTS/CTS"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        FarSide peer;
        std::vector<std::string> args = {"--console", "--port", peer.SlavePath()};
        args.insert(args.end(), row.asked.begin(), row.asked.end());
        OnTerminal term(args);
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        ASSERT_TRUE(
            term.Type("\x14"
                      "c"));
        EXPECT_TRUE(term.WaitShown("commtest: " + peer.SlavePath() + " at 115200 baud, " +
                                   row.shown + ", charset UTF-8, text view"))
            << term.Shown();
        ASSERT_TRUE(term.Type("\x14q"));
        EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
    }
}

// Ctrl-T B shows the digits as they are typed; what the device sends in the
// meantime starts on a line of its own, and the next key shows the line again.
TEST(ConsoleInteractive, TheBaudRateShowsAsItIsTypedAndReceivedTextStartsBelowIt) {
    FarSide peer;
    OnTerminal term({"--console", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    const std::string prompt =
        "commtest: baud rate: type it and Enter (another key leaves it as it is): ";
    ASSERT_TRUE(
        term.Type("\x14"
                  "B"));
    ASSERT_TRUE(term.WaitShown(prompt)) << term.Shown();
    ASSERT_TRUE(term.Type("96"));
    EXPECT_TRUE(term.WaitShown(prompt + "96")) << term.Shown();
    // (The terminal shows a line feed as CR LF.)
    ASSERT_TRUE(peer.WriteAll("data\n"));
    EXPECT_TRUE(term.WaitShown(prompt + "96\r\ndata\r\n")) << term.Shown();
    ASSERT_TRUE(term.Type("\x7f"));
    EXPECT_TRUE(term.WaitShown("data\r\n" + prompt + "9")) << term.Shown();
    ASSERT_TRUE(term.Type("x"));
    EXPECT_TRUE(term.WaitShown(prompt + "9\r\ncommtest: baud rate unchanged (115200)\r\n"))
        << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
}

// DTR, RTS, the break and the lines' look on a device without modem lines (a
// pseudo-terminal): each key says so on its own line, and the session goes on.
// The keys on real drivers: tests/drivers.
TEST(ConsoleInteractive, LineKeysOnADeviceWithoutModemLinesSaySoAndTheSessionGoesOn) {
    FarSide peer;
    OnTerminal term({"--console", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    ASSERT_TRUE(term.Type("\x14h"));
    for (const char* listed :
         {"Ctrl-T b       send a break (250 ms)", "Ctrl-T d       DTR on or off",
          "Ctrl-T r       RTS on or off", "Ctrl-T p       DTR off for 100 ms",
          "Ctrl-T L       show the modem lines"}) {
        EXPECT_TRUE(term.WaitShown(listed)) << listed << "\n" << term.Shown();
    }
    const struct {
        char key;
        const char* call;
    } keys[] = {{'d', "cannot set DTR"},
                {'r', "cannot set RTS"},
                {'p', "cannot set DTR"},
                {'b', "cannot send a break"},
                {'L', "cannot read the modem lines"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ASSERT_TRUE(term.Type(std::string("\x14") + k.key));
        ASSERT_TRUE(term.Type("."));  // marks where this key's answer ends
        EXPECT_EQ(FarSideReads(peer, 1), ".");
        EXPECT_TRUE(term.WaitShown("commtest: " + peer.SlavePath() + ": " + k.call +
                                   ": the device has no modem lines\r\n"))
            << term.Shown();
    }
    // d and p both answered.
    const std::string dtr = peer.SlavePath() + ": cannot set DTR: ";
    const std::string& shown = term.Shown();
    EXPECT_NE(shown.find(dtr, shown.find(dtr) + 1), std::string::npos) << shown;
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
}

TEST(ConsoleInteractive, UnpluggedAndPluggedInAgainItReconnectsUnaskedAndRefusesKeysMeanwhile) {
    TempDir dir;
    const std::string link = dir.File("ttyUSB-link");
    auto first = std::make_unique<FarSide>();
    ASSERT_EQ(::symlink(first->SlavePath().c_str(), link.c_str()), 0);
    OnTerminal term({"--console", "--port", link});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    ASSERT_TRUE(term.Type("one"));
    ASSERT_EQ(FarSideReads(*first, 3), "one");

    // The device's last words leave a line open; then it is unplugged.
    ASSERT_TRUE(first->WriteAll("bye> "));
    ASSERT_TRUE(term.WaitShown("bye> ")) << term.Shown();
    ASSERT_EQ(::unlink(link.c_str()), 0);
    first->CloseMaster();
    ASSERT_TRUE(term.WaitShown("bye> \r\ncommtest: " + link +
                               ": the device went away; waiting for it to return\r\n"))
        << term.Shown();
    // The first key typed while it is away is refused and said so.
    ASSERT_TRUE(term.Type("x"));
    EXPECT_TRUE(term.WaitShown("commtest: " + link + ": device away, 1 byte not sent\r\n"))
        << term.Shown();

    FarSide second;
    ASSERT_EQ(::symlink(second.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(term.WaitShown("commtest: " + link + ": reopened\r\n")) << term.Shown();
    ASSERT_TRUE(term.Type("two"));
    EXPECT_EQ(FarSideReads(second, 3), "two");
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

TEST(ConsoleInteractive, TheDemoAnswersALineTypedWithTheDefaultEnter) {
    OnTerminal term({"--console", "--demo"});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    ASSERT_TRUE(term.Type("hello demo\r"));
    // Its reply, CR LF ended, through the terminal's output processing.
    EXPECT_TRUE(term.WaitShown("hello demo\r\r\n")) << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
}

TEST(ConsoleInteractive, EverySignalThatEndsTheProgramRestoresTheTerminal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        FarSide peer;
        OnTerminal term({"--console", "--port", peer.SlavePath()});
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        ASSERT_NE(term.Settings(), term.SettingsBefore());
        term.Signal(signal);
        EXPECT_EQ(term.WaitExit(), 0) << "signal " << signal;
        EXPECT_EQ(term.Settings(), term.SettingsBefore()) << "signal " << signal;
    }
    // A hang-up without reconnecting restores it too.
    for (const char* noReconnect : {"--exit-on-hangup", "--no-reconnect"}) {
        FarSide peer;
        OnTerminal term({"--console", noReconnect, "--port", peer.SlavePath()});
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        peer.CloseMaster();
        EXPECT_EQ(term.WaitExit(), 2) << term.Shown();
        EXPECT_EQ(term.Settings(), term.SettingsBefore());
    }
}

TEST(ConsoleInteractive, LineKeepsLineModeOnATerminal) {
    FarSide peer;
    OnTerminal term({"--console", "--line", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.Started());
    // The terminal's own line editing: the line goes out once Enter ends it.
    ASSERT_TRUE(
        term.Type("abx\x7f"
                  "c\r"));
    EXPECT_EQ(FarSideReads(peer, 5), "abc\r\n");
    term.Signal(SIGTERM);
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

// A pipe whose reader never reads, full before the program starts: the
// test's write end is non-blocking only while it fills it, since the program
// gets the same open file.
struct FullPipe {
    int read = -1, write = -1;
    FullPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = fds[0];
        write = fds[1];
        const std::string block(4096, 'f');
        ::fcntl(write, F_SETFL, O_NONBLOCK);
        while (::write(write, block.data(), block.size()) > 0) {
        }
        full = errno == EAGAIN;
        ::fcntl(write, F_SETFL, 0);
    }
    ~FullPipe() {
        for (int fd : {read, write}) {
            if (fd >= 0) ::close(fd);
        }
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;
    bool full = false;
};

// Standard output into a pipe that no one reads: what is to be shown waits
// for it, keys still go out, and Ctrl-T q or a signal ends the program
// within a bound with the terminal as it was. What the pipe never took is
// counted on standard error, and the status says that output was lost.
TEST(ConsoleInteractive, AStandardOutputThatNoOneReadsHoldsNeitherKeysNorSignals) {
    struct Case {
        const char* name;
        std::string keys;
        int signal;  // when no keys
    } cases[] = {
        {"Ctrl-T q", "\x14q", 0},
        {"SIGTERM", "", SIGTERM},
        {"SIGHUP", "", SIGHUP},
    };
    // The bound covers the second the pipe is given to take something.
    const double kEndBoundMs = testsupport::Limit(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullPipe out;
        ASSERT_TRUE(out.full);
        FarSide peer;
        OnTerminal term({"--console", "--echo", "--port", peer.SlavePath()}, out.write);
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        // The key goes out, and its echo finds the pipe full; received text
        // waits too, and the next key still goes out.
        ASSERT_TRUE(term.Type("k"));
        EXPECT_EQ(FarSideReads(peer, 1), "k");
        ASSERT_TRUE(peer.WriteAll("shown later\r\n"));
        ASSERT_TRUE(term.Type("j"));
        EXPECT_EQ(FarSideReads(peer, 1), "j");
        const auto asked = std::chrono::steady_clock::now();
        if (c.signal) {
            term.Signal(c.signal);
        } else {
            ASSERT_TRUE(term.Type(c.keys));
        }
        EXPECT_EQ(term.WaitExit(static_cast<int>(kEndBoundMs)), 1) << term.Shown();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - asked;
        EXPECT_LT(took.count(), kEndBoundMs);
        EXPECT_TRUE(term.WaitShown("commtest: standard output takes no more: ")) << term.Shown();
        EXPECT_EQ(term.Settings(), term.SettingsBefore());
    }
}

}  // namespace
