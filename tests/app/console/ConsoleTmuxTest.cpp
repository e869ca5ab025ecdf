// The console in a tmux pane, a terminal emulator a user would have: keys
// typed with tmux send-keys, the pane's terminal settings before and after,
// and UTF-8 typed to a python3-serial device behind socat.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FarSide.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"
#include "support/TmuxConsole.h"

namespace {

using testsupport::ChildProcess;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::TempDir;
using testsupport::TmuxConsole;

const int kTerminalLimit = testsupport::TerminalLimitMs();
constexpr char kBanner[] = "Ctrl-T q quits";

// Keys typed into a tmux pane reach the far side, and the pane's terminal
// settings (stty -g, run in the pane) are the same before and after.
TEST(ConsoleUnderTmux, KeysArriveAsTypedAndTheTerminalIsAsItWas) {
    REQUIRE_TMUX();
    TempDir dir;
    FarSide peer;
    testsupport::TmuxServer tmux(dir.File("tmux.sock"));
    testsupport::TmuxConsole console(
        tmux, dir, "keys",
        {"/bin/sh", "-c",
         "stty -g > \"$0\"; \"$1\" --console --port \"$2\"; status=$?; stty -g > \"$3\"; exit "
         "$status",
         dir.File("before"), COMMTEST_PATH, peer.SlavePath(), dir.File("after")});
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.WaitStderr(kBanner, kTerminalLimit)) << console.Err();
    ASSERT_TRUE(console.Keys({"hello", "Enter", "C-c", "C-t", "C-t"}));
    EXPECT_EQ(FarSideReads(peer, 8), "hello\r\x03\x14");
    ASSERT_TRUE(console.Keys({"C-t", "q"}));
    EXPECT_EQ(console.Status(), 0) << console.Screen();
    const std::string before = testsupport::ReadFileBytes(dir.File("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("after")), before);
}

// What the far side's "got HEX" lines say it read, all of it.
std::string Got(const std::string& out) {
    std::string hex;
    for (size_t at = 0; (at = out.find("got ", at)) != std::string::npos;) {
        const size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        hex += out.substr(at + 4, end - at - 4);
        at = end;
    }
    return hex;
}

// Typed through tmux to a python3-serial far side behind socat: a UTF-8
// character reaches a UTF-8 device as its three bytes; on a Windows-1251
// line it is refused with a message, and --echo shows only what went out.
TEST(ConsoleUnderTmux, TypedUtf8ReachesAUtf8DeviceAndIsRefusedWhereTheCharsetLacksIt) {
    REQUIRE_TMUX();
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    testsupport::TmuxServer tmux(dir.File("tmux.sock"));
    struct Case {
        std::vector<std::string> extra;
        std::string typed;
        std::string got;  // the bytes the far side read, in hex
        std::string said;
    } cases[] = {
        {{}, "✓", "e29c93", ""},
        {{"--charset", "WINDOWS-1251", "--echo"},
         "Ж✓",
         "c6",
         "commtest: not in WINDOWS-1251, not sent: ✓\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        TempDir caseDir;
        testsupport::SocatPair pair(caseDir);
        ASSERT_TRUE(pair.Ready()) << pair.Log();
        ChildProcess far(testsupport::FarEnd(COMMTEST_TEST_DIR, {pair.B(), "talk"}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        std::vector<std::string> command = {COMMTEST_PATH, "--console", "--port", pair.A()};
        command.insert(command.end(), c.extra.begin(), c.extra.end());
        testsupport::TmuxConsole console(tmux, caseDir, "utf" + std::to_string(n++), command);
        ASSERT_TRUE(console.WaitStderr(kBanner, kTerminalLimit)) << console.Err();
        ASSERT_TRUE(console.Literal(c.typed));
        EXPECT_TRUE(far.WaitOutput(
            [&](const std::string& out, const std::string&) { return Got(out) == c.got; },
            kTerminalLimit))
            << far.Out();
        if (!c.said.empty()) {
            EXPECT_TRUE(console.WaitStderr(c.said, kTerminalLimit)) << console.Err();
            const std::string screen = console.Screen();
            EXPECT_NE(screen.find("Ж"), std::string::npos) << screen;
            EXPECT_EQ(screen.find("✓"), std::string::npos) << screen;
        }
        ASSERT_TRUE(console.Keys({"C-t", "q"}));
        EXPECT_EQ(console.Status(), 0) << console.Err();
        EXPECT_EQ(Got(far.Out()), c.got) << "more than the character arrived";
        far.CloseInput();
    }
}

// Until the pane shows, or no longer shows, `text`; false at the limit.
bool WaitScreen(TmuxConsole& console, const std::string& text, bool shown, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    do {
        if ((console.Screen().find(text) != std::string::npos) == shown) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The escape keys as tio users know them, typed in a tmux pane: each
// answers as the list says, and what it changes is seen where it shows (the
// screen, the far side's line settings, the --save file).
TEST(ConsoleUnderTmux, TheEscapeKeysAnswerAndDoWhatTheListSays) {
    REQUIRE_TMUX();
    TempDir dir;
    FarSide peer;
    testsupport::TmuxServer tmux(dir.File("tmux.sock"));
    const std::string save = dir.File("session.bin");
    TmuxConsole console(tmux, dir, "escapes",
                        {COMMTEST_PATH, "--console", "--port", peer.SlavePath(), "--save", save});
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.WaitStderr("Ctrl-T ? lists keys", kTerminalLimit)) << console.Err();

    // ? and h both list every key; v says the version after the second.
    const char* listed[] = {
        "Ctrl-T ?       this list",         "Ctrl-T B       change the baud rate",
        "Ctrl-T l       clear the screen",  "Ctrl-T L       show the modem lines",
        "Ctrl-T s       statistics",        "Ctrl-T f       saving",
        "Ctrl-T v       show the version",  "Ctrl-T e       local echo",
        "Ctrl-T p       DTR off for 100 ms"};
    ASSERT_TRUE(console.Keys({"C-t", "?"}));
    ASSERT_TRUE(console.WaitStderr("send a Ctrl-T\n", kTerminalLimit)) << console.Err();
    for (const char* line : listed) EXPECT_NE(console.Err().find(line), std::string::npos) << line;
    const size_t from = console.Err().size();
    ASSERT_TRUE(console.Keys({"C-t", "h", "C-t", "v"}));
    ASSERT_TRUE(console.WaitStderr("send a Ctrl-T\ncommtest: commtest ", kTerminalLimit))
        << console.Err();
    for (const char* line : listed) {
        EXPECT_NE(console.Err().find(line, from), std::string::npos) << line;
    }
    EXPECT_TRUE(
        std::regex_search(console.Err(), std::regex(R"(\ncommtest: commtest \d+\.\d+\.\d+\n)")))
        << console.Err();

    // Received, counted, kept; typed, counted.
    ASSERT_TRUE(peer.WriteAll("before\r\n"));
    ASSERT_TRUE(WaitScreen(console, "before", true, kTerminalLimit)) << console.Screen();
    ASSERT_TRUE(console.Literal("abc"));
    EXPECT_EQ(FarSideReads(peer, 3), "abc");
    ASSERT_TRUE(console.Keys({"C-t", "s"}));
    EXPECT_TRUE(console.WaitStderr(
        "commtest: 8 bytes in, 3 out, 0 line errors, 0 hang-ups, connected for 0:00:",
        kTerminalLimit))
        << console.Err();

    // l clears the screen; L shows the lines (a pseudo-terminal has none).
    ASSERT_TRUE(console.Keys({"C-t", "l"}));
    EXPECT_TRUE(WaitScreen(console, "before", false, kTerminalLimit)) << console.Screen();
    ASSERT_TRUE(console.Keys({"C-t", "L"}));
    EXPECT_TRUE(console.WaitStderr("cannot read the modem lines: the device has no modem lines",
                                   kTerminalLimit))
        << console.Err();

    // f: what comes while saving is off is shown and not kept.
    ASSERT_TRUE(console.Keys({"C-t", "f"}));
    ASSERT_TRUE(console.WaitStderr("saving to " + save + " off", kTerminalLimit)) << console.Err();
    ASSERT_TRUE(peer.WriteAll("unsaved\r\n"));
    ASSERT_TRUE(WaitScreen(console, "unsaved", true, kTerminalLimit)) << console.Screen();
    ASSERT_TRUE(console.Keys({"C-t", "f"}));
    ASSERT_TRUE(console.WaitStderr("saving to " + save + " on", kTerminalLimit)) << console.Err();

    // B: the port reopens at once at the rate typed; a slip leaves it.
    ASSERT_TRUE(console.Keys({"C-t", "B"}));
    ASSERT_TRUE(console.WaitStderr("baud rate: type it", kTerminalLimit)) << console.Err();
    ASSERT_TRUE(console.Keys({"57601", "BSpace", "0", "Enter"}));
    ASSERT_TRUE(console.WaitStderr(peer.SlavePath() + ": reopened at 57600 baud", kTerminalLimit))
        << console.Err();
    // The digits show as they are typed, a key taken back erased.
    const std::string prompt = "baud rate: type it and Enter (another key leaves it as it is): ";
    EXPECT_NE(console.Err().find(prompt + "57601\b \b0\ncommtest: " + peer.SlavePath() +
                                 ": reopened at 57600 baud"),
              std::string::npos)
        << console.Err();
    termios line{};
    ASSERT_EQ(::tcgetattr(peer.Master(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B57600));
    ASSERT_TRUE(console.Keys({"C-t", "B", "96x"}));
    EXPECT_TRUE(console.WaitStderr("baud rate unchanged (57600)", kTerminalLimit)) << console.Err();
    EXPECT_NE(console.Err().find(prompt + "96\ncommtest: baud rate unchanged (57600)"),
              std::string::npos)
        << console.Err();
    ASSERT_TRUE(console.Keys({"C-t", "c"}));
    EXPECT_TRUE(console.WaitStderr(" at 57600 baud,", kTerminalLimit)) << console.Err();
    ASSERT_TRUE(peer.WriteAll("kept\r\n"));
    ASSERT_TRUE(WaitScreen(console, "kept", true, kTerminalLimit)) << console.Screen();
    ASSERT_TRUE(console.Literal("z"));
    EXPECT_EQ(FarSideReads(peer, 1), "z") << "the reopened port sends";

    ASSERT_TRUE(console.Keys({"C-t", "q"}));
    EXPECT_EQ(console.Status(), 0) << console.Err();
    EXPECT_EQ(testsupport::ReadFileBytes(save), "before\r\nkept\r\n");
}

}  // namespace
