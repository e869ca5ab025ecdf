// The third-party programs the console is tried with, as a user would run
// them: socat joining two pseudo-terminals, a python3-serial far end
// (tests/app/far_side.py), and tmux as the terminal. Each is a child process
// of the test, with every wait limited.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testsupport {

// Longer than kLimit: these waits include starting third-party programs.
int TerminalLimitMs();

bool Have(const char* program);
bool HavePythonSerial();

ChildProcess::Setup Program(std::vector<std::string> args);

// socat joining two new pseudo-terminals, each in raw mode, as links A and B.
class SocatPair {
  public:
    explicit SocatPair(const TempDir& dir);
    bool Ready() const { return ready_; }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    std::string Log() const { return socat_.Err(); }
    // Ends socat, which closes both masters: the device's hang-up, as each
    // end sees it (the far side going is not one: socat keeps the slaves
    // open itself).
    void HangUp() { socat_.Signal(SIGTERM); }

  private:
    std::string a_, b_;
    ChildProcess socat_;
    bool ready_ = false;
};

// tests/app/far_side.py with python3-serial, on `port`, in `mode` (see the
// script for the modes); `folder` is where the script lies.
ChildProcess::Setup FarEnd(const std::string& folder, std::vector<std::string> args);

// A tmux server of the test's own (its socket in a scratch folder), for
// commands run one at a time as a user would type them.
class TmuxServer {
  public:
    explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
    ~TmuxServer();
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;
    bool Run(std::vector<std::string> args, std::string* out = nullptr);
    // What the pane shows, for a failure's message.
    std::string Screen();
    const std::string& Socket() const { return socket_; }

  private:
    std::string socket_;
};

}  // namespace testsupport

// The third-party client and terminal, or the test is skipped with the reason.
#define REQUIRE_THIRD_PARTY_CLIENT()                                              \
    if (!testsupport::Have("/usr/bin/socat") || !testsupport::HavePythonSerial()) \
    GTEST_SKIP() << "socat or python3-serial is missing: bash scripts/setup installs them"
#define REQUIRE_TMUX()                       \
    if (!testsupport::Have("/usr/bin/tmux")) \
    GTEST_SKIP() << "tmux is missing: bash scripts/setup installs it"
