// Keys under a flood: while the far side (python3-serial behind socat) sends
// as fast as the line takes it, a key typed in the terminal (tmux) reaches
// the far side, and Ctrl-T q ends the program, each within a bound, in every
// one of ten tries. The test measures each time itself and prints the
// figures; the key's arrival is the far side's own CLOCK_MONOTONIC stamp.
// --save under a flood: every byte delivered before the end is in the file,
// the screen stays close behind the device, and the end is still prompt.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"
#include "support/ThirdParty.h"
#include "support/TmuxConsole.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Limit;
using testsupport::TempDir;
using testsupport::TmuxConsole;
using Clock = std::chrono::steady_clock;

constexpr int kTries = 10;
// What the program is asked for is 100 ms for a key and 200 ms to quit; the
// assertion allows far more, stretched for sanitizers, so that a loaded
// machine does not fail it, and still catches keys that wait for the flood
// to end (it never ends here).
const double kKeyBoundMs = Limit(1000);
const double kQuitBoundMs = Limit(1000);
const int kWaitMs = static_cast<int>(Limit(5000));

// The far side's stamp of the first arrival of `key`, or nothing at the limit.
std::optional<int64_t> KeyArrival(ChildProcess& far, char key, int limitMs) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "key %02x ", static_cast<unsigned char>(key));
    size_t at = std::string::npos;
    const bool seen = far.WaitOutput(
        [&](const std::string& out, const std::string&) {
            at = out.find(tag);
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        limitMs);
    if (!seen) return std::nullopt;
    return std::stoll(far.Out().substr(at + std::strlen(tag)));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms (%zu tries)",
                  (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2, ms.back(), ms.size());
    return text;
}

TEST(ConsoleUnderFlood, AKeyReachesTheFarSideAndCtrlTQQuitsWhileItSendsAtFullSpeed) {
    REQUIRE_THIRD_PARTY_CLIENT();
    REQUIRE_TMUX();
    const int limit = testsupport::TerminalLimitMs();
    TempDir dir;
    testsupport::TmuxServer tmux(dir.File("tmux.sock"));
    std::vector<double> keyMs, quitMs;
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE("try " + std::to_string(i + 1));
        TempDir tryDir;
        testsupport::SocatPair pair(tryDir);
        ASSERT_TRUE(pair.Ready()) << pair.Log();
        ChildProcess far(testsupport::FarEnd(COMMTEST_TEST_DIR, {pair.B(), "flood"}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", limit)) << far.Err();
        TmuxConsole console(tmux, tryDir, "try" + std::to_string(i),
                            {COMMTEST_PATH, "--console", "--port", pair.A()});
        ASSERT_TRUE(console.Started());
        ASSERT_TRUE(console.WaitStderr("Ctrl-T q quits", limit)) << console.Err();
        ASSERT_TRUE(far.WaitStdoutContains("flowing", limit)) << far.Err() << console.Screen();

        const char key = static_cast<char>('a' + i);
        const Clock::time_point typed = Clock::now();
        ASSERT_TRUE(console.Literal(std::string(1, key)));
        const std::optional<int64_t> arrived = KeyArrival(far, key, kWaitMs);
        ASSERT_TRUE(arrived) << "the key did not reach the far side in " << kWaitMs << " ms";
        keyMs.push_back(Ms(Clock::time_point(std::chrono::nanoseconds(*arrived)) - typed));

        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(console.Keys({"C-t", "q"}));
        const auto ended = console.WaitEnded(kWaitMs);
        ASSERT_TRUE(ended) << "Ctrl-T q did not end the program in " << kWaitMs << " ms";
        quitMs.push_back(Ms(*ended - asked));
        EXPECT_EQ(console.Status(), 0) << console.Err();
        far.CloseInput();
    }
    std::printf("[  figures ] key to far side: %s\n", Figures(keyMs).c_str());
    std::printf("[  figures ] Ctrl-T q to exit: %s\n", Figures(quitMs).c_str());
    for (int i = 0; i < kTries; ++i) {
        EXPECT_LT(keyMs[i], kKeyBoundMs) << "try " << i + 1;
        EXPECT_LT(quitMs[i], kQuitBoundMs) << "try " << i + 1;
    }
}

// The far side's "wrote TOTAL NS" lines: the most it had written by `when`.
size_t WrittenBy(const std::string& out, Clock::time_point when) {
    const int64_t limit =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    size_t written = 0;
    const std::regex line(R"(wrote (\d+) (\d+)\n)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        if (std::stoll((*it)[2]) <= limit) written = std::stoull((*it)[1]);
    }
    return written;
}

// How far the screen is behind the device at `when`: the stamp of the last
// numbered line it shows whole, against `when`; nothing when it shows none.
std::optional<double> ScreenLagMs(const std::string& screen, Clock::time_point when) {
    const std::regex line(R"(seq \d{9} at (\d{19})\n)");
    std::optional<int64_t> last;
    for (std::sregex_iterator it(screen.begin(), screen.end(), line), end; it != end; ++it) {
        last = std::stoll((*it)[1]);
    }
    if (!last) return std::nullopt;
    return Ms(when - Clock::time_point(std::chrono::nanoseconds(*last)));
}

// A flood of numbered lines at full speed for ten seconds (three under
// sanitizers), with --save, and then the end: Ctrl-T q, SIGTERM, SIGHUP, or
// the device's hang-up in line mode. The file holds exactly the start of what
// the far side wrote, and at least what it had written before the end less
// what the lines between the two ends hold; the screen showed lines at most
// about a second old; the end took effect within a bound.
TEST(ConsoleUnderFlood, TheSaveFileKeepsEveryDeliveredByteAndTheScreenKeepsUpToTheEnd) {
    REQUIRE_THIRD_PARTY_CLIENT();
    REQUIRE_TMUX();
    const int limit = testsupport::TerminalLimitMs();
    const std::string seconds = Limit(1) > 1 ? "3" : "10";
    // What the two pseudo-terminals and socat between the far side and the
    // program hold is far less; a queue that the end dropped holds far more.
    constexpr size_t kInTransit = 1 << 20;
    // Asked of the program: the screen at most about a second behind, the
    // end within 200 ms; stretched for a loaded machine and sanitizers.
    const double kLagBoundMs = Limit(1500);
    const double kEndBoundMs = Limit(1000);
    struct Case {
        const char* name;
        bool line;   // --line: the hang-up ends the program
        int signal;  // else Ctrl-T q (0) or a signal
        int status;
    } cases[] = {
        {"Ctrl-T q", false, 0, 0},
        {"SIGTERM", false, SIGTERM, 0},
        {"SIGHUP", false, SIGHUP, 0},
        {"hang-up in line mode", true, 0, 2},
    };
    TempDir dir;
    testsupport::TmuxServer tmux(dir.File("tmux.sock"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto caseStarted = Clock::now();
        TempDir caseDir;
        testsupport::SocatPair pair(caseDir);
        ASSERT_TRUE(pair.Ready()) << pair.Log();
        const std::string record = caseDir.File("record"), save = caseDir.File("save");
        ChildProcess far(
            testsupport::FarEnd(COMMTEST_TEST_DIR, {pair.B(), "stream", record, seconds}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", limit)) << far.Err();
        std::vector<std::string> command = {COMMTEST_PATH, "--console", "--port",
                                            pair.A(),      "--save",    save};
        if (c.line) command.push_back("--line");
        TmuxConsole console(tmux, caseDir, "save" + std::to_string(n++), command);
        ASSERT_TRUE(console.Started());
        // In line mode the line typed waits in the terminal until it is read.
        if (!c.line) {
            ASSERT_TRUE(console.WaitStderr("Ctrl-T q quits", limit)) << console.Err();
        }
        // The far side starts once a byte from the program says its port is open.
        ASSERT_TRUE(console.Keys({"!", "Enter"}));
        // The program tells of each skip on its standard error, a FIFO here,
        // which it would fill (and then stall) if it were not read meanwhile.
        const auto floodEnd =
            Clock::now() + std::chrono::milliseconds(static_cast<int>(Limit(30000)));
        bool flooded = false;
        while (!flooded && Clock::now() < floodEnd) {
            flooded = far.WaitStdoutContains("flooded", 50);
            console.Drain();
        }
        ASSERT_TRUE(flooded) << far.Err() << console.Err() << console.Screen();
        ASSERT_TRUE(console.WaitStderr("", limit));

        // The lag counts from the moment the capture came back, so that the
        // capture's own time is held against the program, never for it.
        const std::string screen = console.Screen();
        const std::optional<double> lag = ScreenLagMs(screen, Clock::now());
        if (c.line) {
            // The far side stops; then socat ends, and the port hangs up.
            ASSERT_TRUE(far.WriteInput("stop\n"));
            ASSERT_TRUE(far.WaitStdoutContains("stopped", limit)) << far.Err();
        }
        const Clock::time_point asked = Clock::now();
        if (c.line) {
            pair.HangUp();
        } else if (c.signal) {
            ASSERT_TRUE(console.Signal(c.signal));
        } else {
            ASSERT_TRUE(console.Keys({"C-t", "q"}));
        }
        const auto ended = console.WaitEnded(limit);
        ASSERT_TRUE(ended) << "the program did not end in " << limit << " ms";
        const double endMs = Ms(*ended - asked);
        EXPECT_EQ(console.Status(), c.status) << console.Err();
        if (!c.line) {
            ASSERT_TRUE(far.WriteInput("stop\n"));
            ASSERT_TRUE(far.WaitStdoutContains("stopped", limit)) << far.Err();
        }
        far.CloseInput();
        ASSERT_TRUE(far.WaitExit(limit));

        const std::string sent = testsupport::ReadFileBytes(record);
        const std::string kept = testsupport::ReadFileBytes(save);
        const size_t before = WrittenBy(far.Out(), asked);
        std::printf(
            "[  figures ] %s: %zu bytes sent, %zu written before the end, %zu kept; "
            "end took %.1f ms; screen %.1f ms behind\n",
            c.name, sent.size(), before, kept.size(), endMs, lag.value_or(-1));
        EXPECT_GT(before, 0u);
        EXPECT_LE(kept.size(), sent.size());
        EXPECT_TRUE(sent.compare(0, kept.size(), kept) == 0)
            << "the file is not the start of what was sent";
        EXPECT_GE(kept.size() + kInTransit, before) << "bytes delivered before the end are missing";
        ASSERT_TRUE(lag) << "no whole line on the screen:\n" << screen;
        EXPECT_LT(*lag, kLagBoundMs) << screen;
        EXPECT_LT(endMs, kEndBoundMs);
        // What the screen skipped is told at most once a second.
        const std::string& said = console.Err();
        size_t notices = 0;
        for (size_t at = said.find("fell behind"); at != std::string::npos;
             at = said.find("fell behind", at + 1)) {
            ++notices;
        }
        std::printf("[  figures ] %s: %zu notices of bytes not shown\n", c.name, notices);
        const auto caseSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - caseStarted).count();
        EXPECT_LE(notices, static_cast<size_t>(caseSeconds + 2)) << said;
    }
}

}  // namespace
