// --save FILE: what was received, kept in a file. Opened for appending
// (created when missing) at the start, so that a file that cannot be written
// is named before the session begins. Writes go through a buffer that is
// written out when it grows large, once its oldest byte is 100 ms old, and
// at the end: the loop asks how long it may sleep (MsUntilDue).
//
// The file never holds the loop: a FIFO or a terminal is written without
// waiting, what its reader has not taken yet waits for room (the loop polls
// Fd() while WaitsForRoom()), and a reader that takes nothing for a second
// has stopped: the log is let go, with the reason.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/console/PendingOutput.h"

class SessionLog {
  public:
    using Clock = std::chrono::steady_clock;

    // Null with the system's reason in `error` when the file cannot be opened.
    static std::unique_ptr<SessionLog> Open(const std::string& path, std::string& error);
    ~SessionLog();  // writes what the file takes at once (Finish waits for the rest)
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    const std::string& Path() const { return FPath; }
    int Fd() const { return FPending.Fd(); }
    void Add(std::string_view bytes, Clock::time_point now = Clock::now());
    // Milliseconds until the buffer is due to be written, or until a reader
    // that takes nothing counts as stopped; -1 when nothing waits.
    int MsUntilDue(Clock::time_point now = Clock::now()) const;
    // Bytes that were due wait for the file to take them.
    bool WaitsForRoom() const { return !FPending.Empty(); }
    // Writes the buffer when due (or at once with `force`) as far as the
    // file takes it. False, with the reason, when the write failed or the
    // reader stopped: the log then stops taking bytes.
    bool WriteDue(std::string& error, bool force = false, Clock::time_point now = Clock::now());
    // At the end: writes everything, waiting for room while the reader
    // takes some, until `stopFd` is readable. False as WriteDue.
    bool Finish(std::string& error, int stopFd);

  private:
    SessionLog(std::string path, int fd) : FPath(std::move(path)), FPending(fd) {}
    bool Fail(std::string reason, std::string& error);

    std::string FPath;
    PendingOutput FPending;  // due, not taken yet; owns no descriptor
    bool FFailed = false;
    std::string FBuffer;
    Clock::time_point FOldest;  // when the first byte still in the buffer came
};
