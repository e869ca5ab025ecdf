/*
 * Runs outside programs as child processes and judges them by exit status or by a line they print.
 * Program wraps the argument list for each launch, and each wait is bounded by TerminalLimitMs.
 */
#include "support/ThirdParty.h"

#include <unistd.h>

#include "support/TestLimits.h"

namespace testsupport {

// 30000 on a plain build, 120000 under sanitizers.
int TerminalLimitMs() { return static_cast<int>(Limit(30000)); }

bool Have(const char* program) { return ::access(program, X_OK) == 0; }

bool HavePythonSerial() {
    if (!Have("/usr/bin/python3")) return false;
    ChildProcess probe(Program({"/usr/bin/python3", "-c", "import serial"}));
    return probe.WaitExit(TerminalLimitMs()) == 0;
}

ChildProcess::Setup Program(std::vector<std::string> args) {
    ChildProcess::Setup setup;
    setup.args = std::move(args);
    return setup;
}

// a_ and b_ are declared before socat_, so both paths are set when its arguments are built.
SocatPair::SocatPair(const TempDir& dir)
    : a_(dir.File("ttyA")),
      b_(dir.File("ttyB")),
      socat_(Program({"/usr/bin/socat", "-d", "-d", "PTY,raw,echo=0,link=" + a_,
                      "PTY,raw,echo=0,link=" + b_})) {
    ready_ = socat_.WaitStderrContains("starting data transfer loop", TerminalLimitMs());
}

ChildProcess::Setup FarEnd(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", folder + "/far_side.py"});
    return Program(std::move(args));
}

// The server detaches from the tmux command that started it, so it must be told to end.
TmuxServer::~TmuxServer() { Run({"kill-server"}); }

bool TmuxServer::Run(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_});
    ChildProcess::Setup setup = Program(std::move(args));
    // A UTF-8 locale, as a user's terminal has: tmux then passes UTF-8 through.
    setup.env = {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}};
    ChildProcess tmux(setup);
    const bool ok = tmux.WaitExit(TerminalLimitMs()) == 0;
    // Filled on failure too, so Screen, which ignores the result, may return tmux's error text.
    if (out) *out = tmux.Out() + tmux.Err();
    return ok;
}

std::string TmuxServer::Screen() {
    std::string screen;
    Run({"capture-pane", "-p", "-t", "0"}, &screen);
    return screen;
}

}  // namespace testsupport
