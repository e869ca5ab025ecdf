// Threads with waitable handles. A thread made here runs its routine, cancels
// the overlapped operations it left pending, drops its message queue, and only
// then marks its handle signalled.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/messages/MessageQueue.h"
#include "platform/objects/IoObject.h"
#include "platform/objects/TestSeams.h"
#include "platform/sync/Waitable.h"

namespace platform {
namespace {

// Ids are handed out from 1000 upwards, which leaves 0 free to mean "no id yet" in tThreadId.
std::atomic<DWORD> gNextThreadId{1000};
thread_local DWORD tThreadId = 0;

class Thread final : public KernelObject, public Waitable {
  public:
    Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, bool suspended)
        : start_(start), parameter_(parameter), id_(id), suspended_(suspended) {}
    Kind kind() const override { return Kind::Thread; }
    Waitable* asWaitable() override { return this; }
    bool isSignaledLocked() const override { return ended_; }

    // Runs on the new thread. The id is set before the routine starts, so GetCurrentThreadId()
    // inside it returns what CreateThread reported.
    void run() {
        tThreadId = id_;
        {
            std::unique_lock lock(waitLock());
            // The kernel's id can only be asked for from the thread itself. It is stored before
            // started_ is set, so whoever returns from waitStarted() can rely on it, even for a
            // thread still suspended.
            kernelTid_ = static_cast<pid_t>(::syscall(SYS_gettid));
            started_ = true;
            // gate_ serves two conditions, started_ for the creator and !suspended_ for this
            // thread, hence notify_all and a predicate on each wait.
            gate_.notify_all();
            gate_.wait(lock, [this] { return !suspended_; });
        }
        DWORD code = start_(parameter_);
        // Runs without waitLock() and before ended_ is set: a thread woken by the handle finds the
        // cancelling and the queue's removal already behind it.
        cancelOperationsOfThread(id_);
        dropCurrentQueue();
        std::lock_guard guard(waitLock());
        // The code and ended_ change under one hold of the lock, so a waiter that sees the thread
        // ended also reads its final exit code.
        exitCode_ = code;
        ended_ = true;
        notifyLocked();
    }

    void waitStarted() {
        std::unique_lock lock(waitLock());
        gate_.wait(lock, [this] { return started_; });
    }

    // Suspension is a flag, not a nesting count: the first call on a suspended thread returns 1
    // and releases it, later ones return 0 and change nothing.
    DWORD resume() {
        std::lock_guard guard(waitLock());
        DWORD previous = suspended_ ? 1 : 0;
        suspended_ = false;
        gate_.notify_all();
        return previous;
    }

    bool setPriority(int priority) {
        std::lock_guard guard(waitLock());
        priority_ = priority;
        // After the end the kernel may give the same thread id to another thread, whose priority
        // must not be touched. The lock keeps ended_ from changing during the calls below.
        if (ended_) return true;
        // Linux nice values run the other way; a raise that the kernel refuses
        // to an unprivileged process is ignored.
        int nice = -priority * 2;
        // On Linux this applies to the one thread whose id is given. Priority 2 asks for nice -4,
        // and 15 asks for -30, which the kernel clamps to -20. priority_ keeps the requested value
        // even when this is refused.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid_), nice) != 0) {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid_),
                          ::getpriority(PRIO_PROCESS, static_cast<id_t>(kernelTid_)));
        }
        return true;
    }

    int priority() {
        std::lock_guard guard(waitLock());
        return priority_;
    }

    DWORD exitCode() {
        std::lock_guard guard(waitLock());
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

  private:
    const LPTHREAD_START_ROUTINE start_;
    const LPVOID parameter_;
    const DWORD id_;
    std::condition_variable gate_;
    bool suspended_;
    bool started_ = false;
    bool ended_ = false;
    pid_t kernelTid_ = 0;
    int priority_ = THREAD_PRIORITY_NORMAL;
    DWORD exitCode_ = STILL_ACTIVE;
};

std::shared_ptr<Thread> lookupThread(HANDLE handle) {
    return lookupAs<Thread>(handle, Kind::Thread);
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetCurrentThreadId() {
    // Reached with 0 only on threads not started through CreateThread; they draw an id on first
    // use and keep it.
    if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
    return tThreadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (platform::testseams::TakeFault(platform::testseams::Call::CreateThread)) return nullptr;
    const DWORD id = gNextThreadId.fetch_add(1);
    auto thread =
        std::make_shared<Thread>(start, parameter, id, (creationFlags & CREATE_SUSPENDED) != 0);
    try {
        // The thread object stays alive through the std::thread's own reference.
        std::thread([thread] { thread->run(); }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Waits only until the thread has recorded its kernel id, not for its resumption, so creating
    // a suspended thread does not block here. Otherwise the routine may already be running, or
    // done, when the handle is returned.
    thread->waitStarted();
    if (threadId) *threadId = id;
    return registerHandle(thread);
}

DWORD ResumeThread(HANDLE thread) {
    auto found = lookupThread(thread);
    if (!found) return static_cast<DWORD>(-1);
    return found->resume();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto found = lookupThread(thread);
    if (!found) return FALSE;
    return found->setPriority(priority) ? TRUE : FALSE;
}

int GetThreadPriority(HANDLE thread) {
    auto found = lookupThread(thread);
    return found ? found->priority() : 0x7FFFFFFF;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto found = lookupThread(thread);
    if (!found) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = found->exitCode();
    return TRUE;
}
