// A link that dies without a word (no FIN, no RST: a cable pulled, a router
// or the server's machine without power) is noticed by the keep-alive probes
// and the user timeout the component sets on its connections: the owner is
// asked to hang up within about 10 s, whether the port was idle or had data
// on its way, and ClosePort is then clean.
//
// The test runs itself again in a network namespace of its own, where its
// servers and its connections have a loopback of their own to lose: once it
// is down, nothing either end sends arrives, and neither end is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/RemoteServers.h"
#include "support/ThirdParty.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr const char* kInNamespace = "COMM32_OWN_NETWORK";
constexpr const char* kIp = "/sbin/ip";
constexpr const char* kUnshare = "/usr/bin/unshare";

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool Ip(std::vector<std::string> args, std::string* why) {
    args.insert(args.begin(), kIp);
    ChildProcess ip(Program(args));
    const bool ok = ip.WaitExit(static_cast<int>(kLimitMs)) == 0;
    if (!ok) *why = ip.Out() + ip.Err();
    return ok;
}

std::string OwnPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Runs the current test again in a network namespace of its own: root needs
// none but that, anyone else a user namespace around it. The way that works,
// or nothing (with why in `why`).
std::optional<std::string> NamespaceFlag(std::string* why) {
    for (const char* flag : {"-n", "-rn"}) {
        if (flag == std::string("-n") && ::geteuid() != 0) continue;
        ChildProcess probe(Program({kUnshare, flag, "/bin/true"}));
        if (probe.WaitExit(static_cast<int>(kLimitMs)) == 0) return flag;
        *why += std::string(kUnshare) + " " + flag + ": " + probe.Err();
    }
    return std::nullopt;
}

struct Link {
    const char* what;
    bool telnet;
    bool sending;  // data on its way when the link dies, or idle
};

TEST(DeadLink, IsNoticedWithinAboutTenSecondsIdleOrSendingAndTheOwnerHangsUpClean) {
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    if (std::getenv(kInNamespace) == nullptr) {
        if (!Have(kUnshare) || !Have(kIp))
            GTEST_SKIP() << "unshare or ip is missing: bash scripts/setup installs them";
        std::string why;
        const std::optional<std::string> flag = NamespaceFlag(&why);
        if (!flag) GTEST_SKIP() << "no network namespace can be made here: " << why;
        ChildProcess::Setup setup = Program(
            {kUnshare, *flag, OwnPath(),
             std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name()});
        setup.env = {{kInNamespace, "1"}};
        ChildProcess again(setup);
        const std::optional<int> status = again.WaitExit(static_cast<int>(Limit(120000)));
        ASSERT_TRUE(status.has_value()) << again.Out() << again.Err();
        // How long each took, for the run's log.
        for (size_t at = again.Out().find("noticed after"); at != std::string::npos;
             at = again.Out().find("noticed after", at + 1)) {
            const size_t start = again.Out().rfind('\n', at) + 1;
            std::printf("%s\n",
                        again.Out().substr(start, again.Out().find('\n', at) - start).c_str());
        }
        EXPECT_EQ(*status, 0) << again.Out() << again.Err();
        EXPECT_NE(again.Out().find("[  PASSED  ] 1 test"), std::string::npos)
            << again.Out() << again.Err();
        return;
    }

    std::string why;
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}, &why)) << why;
    const Link links[] = {
        {"rfc2217, idle", true, false},
        {"socket, sending", false, true},
    };
    // Both links die at once, each with its owner, and are waited for together.
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (const Link& link : links) {
        servers.push_back(std::make_unique<ScriptedServer>([&link](int fd, ScriptedServer& s) {
            if (link.telnet && !ServeOpening(fd, s)) return;
            // Reads whatever comes until the server goes: it never closes first.
            s.Receive(fd, Limit(120000), [&](const std::string&) { return s.Stopping(); });
        }));
    }
    struct Side {
        const Link* link;
        std::unique_ptr<PortOwner> owner;
        std::optional<Clock::time_point> hungUp;
    };
    std::vector<Side> sides(std::size(links));
    const Holdings before;
    for (size_t i = 0; i < sides.size(); ++i) {
        Side& side = sides[i];
        side.link = &links[i];
        // Two ports open at once: without the one trace log of the process.
        side.owner = std::make_unique<PortOwner>(servers[i]->Url(side.link->telnet),
                                                 PortOwner::NoTraceLog{});
        side.owner->Comm.SetOnRequestHangup([&side](TObject*) {
            if (!side.hungUp) side.hungUp = Clock::now();
        });
        ASSERT_TRUE(side.owner->Comm.OpenPort()) << side.link->what;
        // Before the next owner takes the start hook over.
        ASSERT_TRUE(side.owner->WaitWorkersStarted(kLimitMs)) << side.link->what;
        // Alive and answering before the link dies.
        ASSERT_TRUE(side.owner->Comm.SendData("alive", 5));
        ASSERT_EQ(side.owner->Comm.Drain(kLimitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    }

    ASSERT_TRUE(Ip({"link", "set", "lo", "down"}, &why)) << why;
    const auto cut = Clock::now();
    for (Side& side : sides) {
        if (side.link->sending) {
            const std::string data(4096, 'x');
            ASSERT_TRUE(side.owner->Comm.SendData(data.data(), static_cast<uint16_t>(data.size())));
        }
    }
    const bool all = PumpUntil(
        [&] {
            for (const Side& side : sides) {
                if (!side.hungUp) return false;
            }
            return true;
        },
        Limit(30000));
    for (Side& side : sides) {
        SCOPED_TRACE(side.link->what);
        ASSERT_TRUE(side.hungUp.has_value()) << "no hang-up request";
        const long long ms = MillisecondsBetween(cut, *side.hungUp);
        std::printf("%s: noticed after %lld ms\n", side.link->what, ms);
        // Keep-alive from 4 s idle every 2 s, within the user timeout of 10 s.
        EXPECT_LT(ms, 20000);
    }
    ASSERT_TRUE(all);
    for (Side& side : sides) {
        SCOPED_TRACE(side.link->what);
        ASSERT_EQ(WaitForSingleObject(side.owner->ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
        const StopLimitWatch stopLimits;
        const auto closing = Clock::now();
        side.owner->Comm.ClosePort();
        EXPECT_LT(MillisecondsBetween(closing, Clock::now()), 1000);
        EXPECT_EQ(stopLimits.Reached(), 0u);
        PumpPending();
        side.owner.reset();
    }
    // The servers' ends are still open: the component's own holdings are back.
    EXPECT_TRUE(WaitForThreadCountAtMost(before.threads, kLimitMs));
    EXPECT_EQ(PlatformLiveHandles(), before.handles);
    EXPECT_EQ(PlatformLiveBlocks(), before.blocks);
}

}  // namespace
