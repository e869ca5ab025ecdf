// The owner of a real TComm32 in a test: keeps what its events deliver, gives
// it a fresh trace log, and learns the worker threads' identifiers through the
// start hook. Lives on the test's thread, which pumps its messages.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "component/Comm32.h"

namespace testsupport {

class PortOwner {
  public:
    // The trace log goes to `logName`, or to a fresh file when it is empty.
    explicit PortOwner(const std::string& port, const std::string& logName = "");
    // With no trace log at all, as the component ships: the log's lock then
    // serialises nothing, so races between the threads show.
    struct NoTraceLog {};
    PortOwner(const std::string& port, NoTraceLog);
    ~PortOwner();  // closes the port and restores the hooks
    PortOwner(const PortOwner&) = delete;
    PortOwner& operator=(const PortOwner&) = delete;

    TComm32 Comm{nullptr};

    // What OnReceiveData delivered, one entry per call, BufferLength bytes each.
    std::vector<std::string> Chunks;
    // Every call had the component as Sender and a zero byte after the data.
    bool WellFormed = true;
    int Hangups = 0;

    size_t ReceivedBytes() const;
    std::string Received() const;

    // Thread identifiers seen by the start hook (0 until that thread started).
    DWORD WriteThreadId() const { return writeThreadId_.load(); }
    // Set once the worker thread of that kind has ended (after its run body
    // and the platform's clean-up): a handle to wait on or pump with.
    HANDLE ReadThreadEnded() const { return readEnded_; }
    HANDLE WriteThreadEnded() const { return writeEnded_; }
    // Waits until both worker threads of its first open have passed the start
    // hook. The hook is one for the process: an owner made while another's
    // port is open takes it over, so the open one's threads must have
    // started before that, or their ends are told to the new owner.
    bool WaitWorkersStarted(unsigned limitMs) const;

    const std::string& LogPath() const { return logPath_; }
    // The trace log's lines (split at CR LF). Complete once the port is closed.
    std::vector<std::string> LogLines() const;
    size_t CountLines(const std::string& line) const;
    // Index of the first line starting with `prefix` at or after `from`, or -1.
    long FindLine(const std::string& prefix, size_t from = 0) const;

  private:
    void Watch();
    std::atomic<DWORD> writeThreadId_{0};
    std::string logPath_;
    bool ownLogFile_;
    HANDLE readEnded_;
    HANDLE writeEnded_;
    std::atomic<int> started_{0};
    HANDLE workersStarted_;
};

}  // namespace testsupport
