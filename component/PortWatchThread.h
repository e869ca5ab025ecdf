// The port monitor's watcher thread: takes the changes of the platform's
// folder watch (CreateFolderWatchA, which says what is reported and when) one
// at a time and posts each to the monitor's window through the monitor's
// notify gate, waiting for room in a full owner's queue rather than dropping
// one. Internal to the component; not installed.
//
// Threads: Adopt runs on the owner's thread before Resume; Stop may be called
// from any thread.
#pragma once

#include <memory>

#include "classlib/Threads.h"
#include "component/NotifyGate.h"
#include "platform/Win32Internal.h"

class TPortWatchThread : public TThread {
  public:
    // Throws Exception when the thread cannot be created, std::bad_alloc when
    // memory runs out; nothing is held then.
    explicit TPortWatchThread(std::shared_ptr<TNotifyGate> gate);
    ~TPortWatchThread() override;
    TPortWatchThread(const TPortWatchThread&) = delete;
    TPortWatchThread& operator=(const TPortWatchThread&) = delete;

    // Takes the folder watch and the stop event, closed with the thread.
    // Cannot fail.
    void Adopt(HANDLE watch, HANDLE stopEvent) noexcept;
    void Stop();

  protected:
    void Execute() override;

  private:
    bool Stopping() const;
    // False when the monitor is stopping or the window is gone.
    bool Post(UINT message, const char* name, size_t length);

    std::shared_ptr<TNotifyGate> FGate;
    HANDLE FWatch = nullptr;
    HANDLE FStopEvent = nullptr;
};
