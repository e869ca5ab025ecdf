// The console on a port on another machine, served by ser2net on a
// pseudo-terminal: a session both ways, the server restarted under it (the
// session comes back), and a server that is not there named in plain words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/RemoteServers.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"

namespace {

using namespace testsupport;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ConsoleRemote, ASessionThroughSer2netComesBackWhenTheServerIsRestarted) {
    if (!Have("/usr/sbin/ser2net"))
        GTEST_SKIP() << "ser2net is missing: bash scripts/setup installs it";
    TempDir dir;
    FarSide peer;
    // Held by pointer so that the server can be destroyed and replaced mid-test while the
    // directory and the pseudo-terminal stay the same.
    auto server = std::make_unique<Ser2net>(dir, peer.SlavePath(), true);
    ASSERT_TRUE(server->Ready()) << server->Log();
    // Port and URL are copied now because both are needed after the server object is gone.
    const uint16_t port = server->Port();
    const std::string url = server->Url();
    ChildProcess child(Commtest({"--console", "--reconnect", url}));
    ASSERT_TRUE(child.Started());

    ASSERT_TRUE(child.WriteInput("hello\n"));
    // Seven bytes: five letters, then the typed newline, which arrives as CR LF.
    EXPECT_EQ(FarSideReads(peer, 7), "hello\r\n");
    ASSERT_TRUE(peer.WriteAll("from the device\r\n"));
    ASSERT_TRUE(child.WaitStdoutContains("from the device\r\n", kLimitMs)) << child.Err();

    server->Kill();
    server.reset();
    ASSERT_TRUE(child.WaitStderrContains(url + ": the device went away; waiting for it to return\n",
                                         kLimitMs))
        << child.Err();
    // Waiting for a refused attempt before the restart matters: a server back too soon could leave
    // no refusal to see, and the count at the end would not be 1.
    ASSERT_TRUE(child.WaitStderrContains(url + ": cannot open: connection refused\n", kLimitMs))
        << child.Err();

    // The same port again, since the running console retries the URL from its command line.
    server = std::make_unique<Ser2net>(dir, peer.SlavePath(), true, port);
    ASSERT_TRUE(server->Ready()) << server->Log();
    ASSERT_TRUE(child.WaitStderrContains(url + ": reopened\n", kLimitMs)) << child.Err();
    ASSERT_TRUE(child.WriteInput("again\n"));
    EXPECT_EQ(FarSideReads(peer, 7), "again\r\n");

    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    // Tried every second while the server was away, the reason said once.
    EXPECT_EQ(Count(child.Err(), "connection refused"), 1u) << child.Err();
}

TEST(ConsoleRemote, AServerThatIsNotThereOrAnUnknownHostIsNamedAndEndsWithStatus1) {
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort());
    // The .invalid top-level domain is reserved, so this name never resolves.
    const std::string unknown = "socket://no-such-host.invalid:3000";
    struct Case {
        std::string port;
        std::string said;
    };
    const Case cases[] = {
        {refused, "commtest: " + refused + ": cannot open: connection refused\n"},
        {unknown, "commtest: " + unknown + ": cannot open: unknown host\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ChildProcess child(Commtest({"--console", "--no-reconnect", c.port}));
        // With its input ended at once the console has nothing to wait for, yet the status must be
        // 1 from the failed open, not the 0 of a normal end.
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 1);
        // Compared whole, so any further line on stderr fails the case.
        EXPECT_EQ(child.Err(), c.said);
    }
}

}  // namespace
