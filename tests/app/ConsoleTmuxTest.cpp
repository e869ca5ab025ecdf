// The console in a tmux pane, a terminal emulator a user would have: keys
// typed with tmux send-keys, the pane's terminal settings before and after,
// and UTF-8 typed to a python3-serial device behind socat.
#include <gtest/gtest.h>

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

}  // namespace
