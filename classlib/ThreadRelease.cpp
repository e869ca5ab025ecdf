// Threads handed over while still running: each gets a small reaper that waits
// for its end, runs the owner's clean-up and frees the object, so that the
// owner itself never waits without limit.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "classlib/Threads.h"
#include "classlib/ThreadsInternal.h"

namespace {

struct Reapers {
    std::mutex lock;
    std::condition_variable idle;
    size_t pending = 0;
    size_t handedOver = 0;  // ever, for ThreadsHandedOver
};

struct Job {
    TThread* thread;
    std::function<void()> onEnded;
};

Reapers& reapers() {
    static Reapers* r = new Reapers;  // reapers may still run during static destruction
    return *r;
}

}  // namespace

void TThread::ReleaseWhenEnded(TThread* thread, std::function<void()> onEnded) {
    if (!thread) return;
    // Held by pointer so that a reaper that cannot be started leaves the
    // clean-up (and what it keeps alive) untouched.
    auto* job = new Job{thread, std::move(onEnded)};
    Reapers& r = reapers();
    {
        std::lock_guard guard(r.lock);
        ++r.pending;
        ++r.handedOver;
    }
    try {
        std::thread([job] {
            // The thread has been told to stop; its end is what this waits for.
            WaitForSingleObject(job->thread->Handle(), INFINITE);
            if (job->onEnded) job->onEnded();
            delete job->thread;
            delete job;  // drops whatever the clean-up kept alive
            Reapers& r = reapers();
            std::lock_guard guard(r.lock);
            --r.pending;
            r.idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No reaper can be had: the thread object, and the handles its
        // clean-up would have closed, are left to the end of the process
        // rather than waited for or closed under a running thread.
        std::lock_guard guard(r.lock);
        --r.pending;
    }
}

bool classlib_internal::WaitForReleasedThreads(DWORD milliseconds) {
    Reapers& r = reapers();
    std::unique_lock lock(r.lock);
    return r.idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [&] { return r.pending == 0; });
}

size_t classlib_internal::ThreadsHandedOver() {
    Reapers& r = reapers();
    std::lock_guard guard(r.lock);
    return r.handedOver;
}
