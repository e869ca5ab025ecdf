// The program in a tmux pane, as a user runs it in a terminal emulator: the
// pane's terminal is its standard input and output, its standard error comes
// to the test through a FIFO, and the test types with tmux send-keys. The
// program's own process id is known, so that the test sees the moment it
// ends (a pidfd), and its exit status is kept in a file by the pane's shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/ThirdParty.h"

namespace testsupport {

class TmuxConsole {
  public:
    // `command` is the program and its arguments; `name` names the session.
    TmuxConsole(TmuxServer& tmux, const TempDir& dir, const std::string& name,
                const std::vector<std::string>& command);
    ~TmuxConsole();
    TmuxConsole(const TmuxConsole&) = delete;
    TmuxConsole& operator=(const TmuxConsole&) = delete;

    bool Started() const { return started_; }
    // Reads the program's standard error until `text` is there. The first
    // words of the program also tell its process id (WaitEnded needs them).
    bool WaitStderr(const std::string& text, int limitMs);
    const std::string& Err() const { return err_; }
    // Takes what the program has written to standard error so far, without
    // waiting: a test that waits on something else calls it often enough
    // that the FIFO never fills and holds the program.
    void Drain();
    // send-keys to the pane: key names such as "C-t", or literal text with -l.
    bool Keys(const std::vector<std::string>& keys);
    bool Literal(const std::string& text);
    // Waits until the program has ended, taking its standard error
    // meanwhile; the moment it was seen ended. Empty at the limit, or before
    // the program said anything.
    std::optional<std::chrono::steady_clock::time_point> WaitEnded(int limitMs);
    // Sends the program a signal (once it has said something, as WaitEnded).
    bool Signal(int signal);
    // The exit status the pane's shell recorded, once it has (tmux's own
    // wait, within the limit of every tmux command).
    std::optional<int> Status();
    std::string Screen();

  private:
    bool OpenPid();
    void ReadMessages();

    TmuxServer& tmux_;
    std::string name_, fifo_, pidFile_, statusFile_;
    int messages_ = -1, pidFd_ = -1;
    bool started_ = false;
    std::string err_;
};

}  // namespace testsupport
