// A trace log that a test can watch as it is written: the log's name is the
// slave of a pseudo-terminal, a character device, so every line is passed on
// at once; a reader thread collects the lines from the master. Used where a
// test must know that a worker thread has reached a step (the read thread
// waiting, for example); everything else reads a real log file after closing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"
#include "support/TestLimits.h"

namespace testsupport {

class LogTap {
  public:
    LogTap();
    ~LogTap();
    LogTap(const LogTap&) = delete;
    LogTap& operator=(const LogTap&) = delete;

    // The name to give the component as its log.
    const std::string& Path() const { return pty_.SlavePath(); }
    std::vector<std::string> Lines() const;
    // Waits until a line equal to `line` appears at index `from` or later;
    // returns its index, or -1 when the limit passes.
    long WaitForLine(const std::string& line, size_t from = 0, unsigned limitMs = kLimitMs);

  private:
    void Run();
    // Raw, so that the log's CR LF reaches the master unchanged; the slave
    // held open so that the master never sees a hang-up between two openings
    // of the log: the reader then wakes only for data.
    Pty pty_{{.raw = true, .holdSlave = true}};
    int stop_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

}  // namespace testsupport
