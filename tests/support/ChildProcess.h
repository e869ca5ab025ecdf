// A child process for tests: the built program run with pipes on its standard
// streams (or a pseudo-terminal for standard output), whose output is
// collected while the test waits for what it expects. Every wait has a limit;
// the child is killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    struct Setup {
        std::vector<std::string> args;                         // args[0] is the program's path
        std::vector<std::pair<std::string, std::string>> env;  // added or replaced
        bool stdoutIsTerminal = false;  // a pseudo-terminal instead of a pipe
        // Extra descriptor handed to the child as `childFd` (e.g. Xvfb's -displayfd).
        int passFd = -1;
        int childFd = -1;
    };

    explicit ChildProcess(const Setup& setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool WriteInput(std::string_view data);
    void CloseInput();
    void Signal(int signal);

    // Collects output until `done(stdout, stderr)` holds; false at the limit
    // or when both streams have ended without it.
    bool WaitOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                    int limitMs);
    bool WaitStdoutContains(std::string_view text, int limitMs);
    bool WaitStderrContains(std::string_view text, int limitMs);

    // Waits until every thread of the child sleeps at one look (none runs or
    // waits to run): whatever it was doing has come to rest, e.g. a reader
    // that handed a chunk on has asked for the next one. False at the limit.
    bool WaitAllThreadsAsleep(int limitMs);

    // The exit status (128 + n after signal n), or nothing if the child is
    // still running at the limit. Collects the remaining output meanwhile.
    std::optional<int> WaitExit(int limitMs);

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

  private:
    // One round of waiting for output or the end, at most `ms`; false when
    // nothing can happen any more.
    bool Collect(int ms);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int in_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
};

}  // namespace testsupport
