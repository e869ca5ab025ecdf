// A program run with a pseudo-terminal as its standard input, output and
// error, as in a terminal window: the test types into the master and reads
// what the program shows. The terminal is as a terminal window gives it
// (blocking, line settings untouched), so that its settings before and after
// can be compared. The program is killed and reaped when this goes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestLimits.h"

namespace testsupport {

class OnTerminal {
  public:
    // `command` is the program's path and its arguments. With `stdoutFd`,
    // standard output is that descriptor instead of the terminal (a pipe the
    // test holds, say).
    explicit OnTerminal(std::vector<std::string> command, int stdoutFd = -1);
    ~OnTerminal();
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool Started() const { return pid_ > 0 && pidFd_ >= 0; }
    // `stty -g` of the terminal, as a user would compare it.
    std::string Settings() const;
    const std::string& SettingsBefore() const { return settingsBefore_; }
    bool Type(std::string_view keys);
    void Signal(int signal);
    // Reads what the program shows until `text` is there.
    bool WaitShown(std::string_view text, int limitMs);
    // The exit status (128 + n after signal n), or nothing at the limit.
    std::optional<int> WaitExit(int limitMs = kLimitMs);
    const std::string& Shown() const { return shown_; }

  private:
    int master_ = -1, slave_ = -1, pidFd_ = -1;
    pid_t pid_ = -1;
    std::string slavePath_, settingsBefore_, shown_;
    std::optional<int> status_;
};

}  // namespace testsupport
