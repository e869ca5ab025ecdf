// Keys under a flood: while the far side (python3-serial behind socat) sends
// as fast as the line takes it, a key typed in the terminal (tmux) reaches
// the far side, and Ctrl-T q ends the program, each within a bound, in every
// one of ten tries. The test measures each time itself and prints the
// figures; the key's arrival is the far side's own CLOCK_MONOTONIC stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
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

}  // namespace
