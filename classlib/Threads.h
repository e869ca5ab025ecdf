// Worker threads: created suspended on request, started by Resume, with a
// waitable handle, an identifier and a priority. The destructor waits for the
// thread to end, without limit, as the class library's does; an owner that
// must not wait without limit waits on Handle() first and hands a thread that
// does not end to ReleaseWhenEnded(). The destructor's wait runs once the
// derived class's part is gone, so an object whose run body may still start
// or run must be waited for (Handle()) before it is deleted.
#pragma once

#include <atomic>
#include <functional>

#include "classlib/Classes.h"
#include "platform/Win32Internal.h"

class TThread : public TObject {
  public:
    // Throws Exception when the thread cannot be created. Only suspended
    // creation is offered: a C++ base constructor cannot start a run body that
    // the derived class has not finished building, so `false` throws too.
    explicit TThread(bool CreateSuspended);
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    HANDLE Handle() const { return FHandle; }
    DWORD ThreadID() const { return FThreadID; }
    int Priority() const;
    void SetPriority(int priority);
    bool Terminated() const { return FTerminated; }
    void Terminate() { FTerminated = true; }

    // Hands a thread that is still running to a background reaper, which
    // deletes it once it has ended; `onEnded` runs then too (to close the
    // handles the thread was still using). Never waits.
    static void ReleaseWhenEnded(TThread* thread, std::function<void()> onEnded);

  protected:
    virtual void Execute() = 0;

  private:
    static DWORD ThreadProc(LPVOID parameter);
    HANDLE FHandle = nullptr;
    DWORD FThreadID = 0;
    std::atomic<bool> FTerminated{false};  // set by the owner, read by the run body
};
