// --save FILE: what was received, kept in a file. Opened for appending
// (created when missing) at the start, so that a file that cannot be written
// is named before the session begins. Writes go through a buffer that is
// written out when it grows large, once its oldest byte is a second old, and
// at the end: the loop asks how long it may sleep (MsUntilDue).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class SessionLog {
  public:
    using Clock = std::chrono::steady_clock;

    // Null with the system's reason in `error` when the file cannot be opened.
    static std::unique_ptr<SessionLog> Open(const std::string& path, std::string& error);
    ~SessionLog();  // writes what is left
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    const std::string& Path() const { return FPath; }
    void Add(std::string_view bytes, Clock::time_point now = Clock::now());
    // Milliseconds until the buffer is due to be written; -1 when empty.
    int MsUntilDue(Clock::time_point now = Clock::now()) const;
    // Writes the buffer when due (or at once with `force`). False, with the
    // reason, when the write failed: the log then stops taking bytes.
    bool WriteDue(std::string& error, bool force = false, Clock::time_point now = Clock::now());

  private:
    SessionLog(std::string path, int fd) : FPath(std::move(path)), FFd(fd) {}

    std::string FPath;
    int FFd = -1;
    bool FFailed = false;
    std::string FBuffer;
    Clock::time_point FOldest;  // when the first byte still in the buffer came
};
