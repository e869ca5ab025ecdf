// Worker threads: suspended creation, Resume, the waiting destructor, and the
// hand-over of a thread that has not ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "classlib/ThreadsInternal.h"
#include "support/TestLimits.h"

namespace {

using testsupport::kLimitMs;

class Event {
  public:
    Event() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }
    void Set() const { SetEvent(handle_); }
    bool WaitFor(DWORD ms = kLimitMs) const {
        return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
    }

  private:
    HANDLE handle_;
};

// A run body that says it started, waits until told to go, and records what it saw.
class GatedThread : public TThread {
  public:
    GatedThread(const Event& started, const Event& go, std::atomic<bool>* freed = nullptr,
                std::atomic<bool>* ended = nullptr)
        : TThread(true), started_(started), go_(go), freed_(freed), ended_(ended) {}
    ~GatedThread() override {
        if (freed_) *freed_ = true;
    }
    std::atomic<bool> ran{false};
    std::atomic<bool> inBody{false};
    std::atomic<DWORD> seenId{0};

  protected:
    void Execute() override {
        ran = true;
        inBody = classlib_internal::InThreadBody();
        seenId = GetCurrentThreadId();
        // Once the owner may free this object (after `started`), the body
        // touches only what lives outside it.
        const Event& go = go_;
        std::atomic<bool>* ended = ended_;
        started_.Set();
        go.WaitFor();
        if (ended) *ended = true;
    }

  private:
    const Event& started_;
    const Event& go_;
    std::atomic<bool>* freed_;
    std::atomic<bool>* ended_;
};

TEST(Thread, ANeverStartedThreadIsFreedWithoutRunningItsBody) {
    Event started, go;
    auto* thread = new GatedThread(started, go);
    EXPECT_NE(thread->Handle(), nullptr);
    EXPECT_NE(thread->ThreadID(), 0u);
    EXPECT_EQ(WaitForSingleObject(thread->Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    delete thread;  // must return: the body is skipped, not waited for
    EXPECT_EQ(WaitForSingleObject(started.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Thread, ResumeRunsTheBodyOnItsOwnThreadAndTheHandleIsSetAtItsEnd) {
    Event started, go;
    std::atomic<bool> ended{false};
    GatedThread thread(started, go, nullptr, &ended);
    thread.Resume();
    ASSERT_TRUE(started.WaitFor());
    EXPECT_TRUE(thread.inBody);
    EXPECT_FALSE(classlib_internal::InThreadBody());
    EXPECT_EQ(thread.seenId.load(), thread.ThreadID());
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    go.Set();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), kLimitMs), WAIT_OBJECT_0);
    EXPECT_TRUE(ended);
}

TEST(Thread, DestructorWaitsForTheBodyToEnd) {
    Event started, go;
    std::atomic<bool> ended{false};
    auto* thread = new GatedThread(started, go, nullptr, &ended);
    thread->Resume();
    ASSERT_TRUE(started.WaitFor());
    // Another thread lets the body go while the destructor may already be
    // under way; whenever that is, the destructor returns only after the end.
    std::thread helper([&] { go.Set(); });
    delete thread;
    EXPECT_TRUE(ended);
    helper.join();
}

TEST(Thread, PriorityIsKept) {
    Event started, go;
    GatedThread thread(started, go);
    thread.Resume();
    thread.SetPriority(THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_HIGHEST);
    thread.SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(thread.Priority(), THREAD_PRIORITY_ABOVE_NORMAL);
    go.Set();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), kLimitMs), WAIT_OBJECT_0);
}

class RaisingThread : public TThread {
  public:
    RaisingThread() : TThread(true) {}

  protected:
    void Execute() override { throw std::runtime_error("from the run body"); }
};

TEST(Thread, AnExceptionInTheBodyStaysInItsThread) {
    RaisingThread thread;
    thread.Resume();
    EXPECT_EQ(WaitForSingleObject(thread.Handle(), kLimitMs), WAIT_OBJECT_0);
}

TEST(Thread, CreationNotSuspendedIsRefused) {
    struct Plain : TThread {
        Plain() : TThread(false) {}
        void Execute() override {}
    };
    EXPECT_THROW(Plain(), Exception);
}

TEST(Thread, ReleaseWhenEndedReturnsAtOnceAndCleansUpAfterTheEnd) {
    Event started, go;
    std::atomic<bool> freed{false};
    auto* thread = new GatedThread(started, go, &freed);
    thread->Resume();
    ASSERT_TRUE(started.WaitFor());
    std::atomic<bool> cleanedUp{false};
    const size_t handedOver = classlib_internal::ThreadsHandedOver();
    TThread::ReleaseWhenEnded(thread, [&] {
        // Runs only once the thread has ended, before its object goes.
        EXPECT_FALSE(freed);
        cleanedUp = true;
    });
    // Counted as handed over at once, for tests that look for threads that
    // reached their stop limit.
    EXPECT_EQ(classlib_internal::ThreadsHandedOver(), handedOver + 1);
    // The body is still held at `go`, so nothing can have been cleaned up yet.
    EXPECT_FALSE(cleanedUp);
    EXPECT_FALSE(freed);
    go.Set();
    ASSERT_TRUE(classlib_internal::WaitForReleasedThreads(kLimitMs));
    EXPECT_TRUE(cleanedUp);
    EXPECT_TRUE(freed);
}

}  // namespace
