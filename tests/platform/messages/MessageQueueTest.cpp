// Thread message queues and hidden windows.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "platform/Win32Internal.h"
#include "support/TestLimits.h"

namespace {

// A thread that owns a queue and waits until told to finish, so that other
// threads can post to it.
class QueueThread {
  public:
    // Starts the thread, then waits for ready_ up to the test limit. That event is set after the
    // queue is made and id_ is written, so once it is seen the caller can post to id() without a
    // lock.
    QueueThread() {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            id_ = GetCurrentThreadId();
            SetEvent(ready_);
            // The thread takes nothing while it sleeps here, so posted messages pile up and a test
            // can fill the queue to an exact count. They are moved to received_ only once done_ is
            // set.
            WaitForSingleObject(done_, INFINITE);
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) received_.push_back(msg);
        });
        WaitForSingleObject(ready_, testsupport::kLimitMs);
    }
    ~QueueThread() {
        // The thread must be joined before the handles close, since it waits on done_, and
        // destroying a std::thread that is still joinable ends the program.
        finish();
        CloseHandle(ready_);
        CloseHandle(done_);
    }
    // May be called twice: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing. The join also makes received_ readable from the caller's
    // thread without a lock.
    void finish() {
        if (thread_.joinable()) {
            SetEvent(done_);
            thread_.join();
        }
    }
    DWORD id() const { return id_; }
    // Read this only after finish(), because the thread fills the vector without a lock on its way
    // out.
    const std::vector<MSG>& received() const { return received_; }

  private:
    HANDLE ready_, done_;
    DWORD id_ = 0;
    // Started in the constructor's body rather than an initializer, so received_, though declared
    // later, is already built when the thread runs.
    std::thread thread_;
    std::vector<MSG> received_;
};

// The thread is alive but has called no message function, so it has no queue and the post is
// refused as if the id were unknown.
TEST(Queue, PostBeforeTheThreadLooksAtItsQueueFails) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    std::atomic<bool> posted{false};
    std::thread t([&] {
        id = GetCurrentThreadId();
        // Says that id is written, not that a message was posted. The atomic store comes after the
        // plain write, so the loop below ends only when id can be read.
        posted = true;
        // Keeps the thread alive during the post. An ended thread gives the same error code, so
        // without this wait the test could pass for the wrong reason.
        WaitForSingleObject(go, testsupport::kLimitMs);
    });
    while (!posted) std::this_thread::yield();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    SetEvent(go);
    t.join();
    CloseHandle(go);
}

// Messages 0 to 9999 fill the queue while its owner sleeps, and number 10000 is refused. The
// refused one must not turn up later: exactly 10000 are received, each with its own index in
// wParam.
TEST(Queue, QuotaRefusesThe10001stMessageAndOrderIsKept) {
    QueueThread target;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(PostThreadMessageA(target.id(), WM_USER, i, 0)) << i;
    }
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(target.id(), WM_USER, 10000, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    target.finish();
    ASSERT_EQ(target.received().size(), 10000u);
    for (int i = 0; i < 10000; ++i) EXPECT_EQ(target.received()[i].wParam, WPARAM(i));
}

TEST(Queue, PostToAnEndedThreadFails) {
    DWORD id;
    {
        QueueThread target;
        // Copied out because target is destroyed at the end of this block. Its destructor joins
        // the thread, so the post below surely meets an ended one.
        id = target.id();
    }
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(Queue, MsgWaitIsWokenByAPostedThreadMessage) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    MSG msg;
    // Makes this thread's queue before the poster starts. Without it the post could be refused and
    // the wait without limit below would never end.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    std::thread poster([&] { PostThreadMessageA(self, WM_USER + 5, 1, 2); });
    // With one handle given, WAIT_OBJECT_0 is the event and WAIT_OBJECT_0 + 1 means a message. The
    // event is not set until later, so only the post can end this wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, 0xFF), WAIT_OBJECT_0 + 1);
    poster.join();
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 5);
    EXPECT_EQ(msg.hwnd, nullptr);
    // The message was removed and the event is still unset, so nothing is left to end the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, 0xFF), WAIT_TIMEOUT);
    SetEvent(never);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, 0xFF), WAIT_OBJECT_0);
    CloseHandle(never);
}

// Reached by recordProc through the window's user data, which holds a plain pointer, so it must
// stay in place while messages are dispatched to the window.
struct Seen {
    std::vector<UINT> messages;
};

// Records messages from WM_USER up and leaves the rest to the default procedure. The 42 lets a
// test see that DispatchMessageA hands back the procedure's own result.
LRESULT recordProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message < WM_USER) return DefWindowProcA(window, message, wParam, lParam);
    seen->messages.push_back(message);
    return 42;
}

TEST(Window, ProcedureRunsOnlyWhenTheOwnerDispatches) {
    Seen seen;
    HWND window = CreateMessageWindow(recordProc, reinterpret_cast<LONG_PTR>(&seen));
    ASSERT_NE(window, nullptr);
    std::thread poster([&] {
        EXPECT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
        EXPECT_TRUE(PostMessageA(window, WM_USER + 2, 0, 0));
    });
    poster.join();
    // Both posts are complete after the join, yet the procedure has not run: it waits for the
    // dispatch below, on the thread that made the window.
    EXPECT_TRUE(seen.messages.empty());
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(DispatchMessageA(&msg), 42);
    }
    EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(DefWindowProcA(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_TRUE(DestroyWindow(window));
}

// What a procedure sees of its own window while it runs: a changed user data,
// a refused index, and no window once it has destroyed it.
struct SelfLook {
    LONG_PTR replaced = 0;
    DWORD badIndexError = 0;
    // Starts at a value other than the expected 0, so a procedure that stopped early would not
    // pass.
    LONG_PTR afterDestroy = -1;
    DWORD afterDestroyError = 0;
};

// The pointer is fetched first and kept in a local, because the procedure then clears the user
// data and destroys the window, after which it could no longer be looked up.
LRESULT selfLookProc(HWND window, UINT message, WPARAM, LPARAM) {
    auto* look = reinterpret_cast<SelfLook*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message != WM_USER) return 0;
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    look->replaced = GetWindowLongPtrA(window, GWLP_USERDATA);
    SetLastError(0);
    GetWindowLongPtrA(window, 12345);
    look->badIndexError = GetLastError();
    DestroyWindow(window);
    SetLastError(0);
    look->afterDestroy = GetWindowLongPtrA(window, GWLP_USERDATA);
    look->afterDestroyError = GetLastError();
    return 7;
}

TEST(Window, AProcedureSeesItsOwnWindowAsItIsNow) {
    SelfLook look;
    HWND window = CreateMessageWindow(selfLookProc, reinterpret_cast<LONG_PTR>(&look));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // The 7 still reaches the caller although the window was destroyed while its procedure ran.
    EXPECT_EQ(DispatchMessageA(&msg), 7);
    EXPECT_EQ(look.replaced, 0);
    EXPECT_EQ(look.badIndexError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(look.afterDestroy, 0);
    EXPECT_EQ(look.afterDestroyError, ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(window));
}

TEST(Window, PostToADestroyedWindowFails) {
    Seen seen;
    HWND window = CreateMessageWindow(recordProc, reinterpret_cast<LONG_PTR>(&seen));
    ASSERT_TRUE(DestroyWindow(window));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(window));
}

// Polls three times: nothing before the post, readable after it, and nothing again once the only
// message is removed.
TEST(Window, WakeupDescriptorIsReadableExactlyWhileMessagesWait) {
    int fd = GetQueueWakeupFd();
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    const DWORD self = GetCurrentThreadId();
    std::thread poster([&] { PostThreadMessageA(self, WM_USER, 0, 0); });
    poster.join();
    EXPECT_EQ(poll(&p, 1, static_cast<int>(testsupport::kLimitMs)), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// Each leftover message carries a LocalAlloc block in lParam, which is freed here. The context
// points to the count of messages handed over.
void freeBlock(const MSG* msg, void* context) {
    LocalFree(reinterpret_cast<HLOCAL>(msg->lParam));
    ++*static_cast<int*>(context);
}

TEST(Queue, ClosingTheQueueHandsOverWhatIsLeftAndRefusesLaterPosts) {
    const size_t before = PlatformLiveBlocks();
    int freed = 0;
    std::thread owner([&] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const DWORD self = GetCurrentThreadId();
        for (int i = 0; i < 3; ++i) {
            PostThreadMessageA(self, WM_USER, 0, reinterpret_cast<LPARAM>(LocalAlloc(LPTR, 8)));
        }
        // The thread goes on running after this, so the refused post below comes from the closed
        // queue, not from a thread that ended.
        CloseThreadQueue(freeBlock, &freed);
        EXPECT_FALSE(PostThreadMessageA(self, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    });
    owner.join();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(PlatformLiveBlocks(), before);
}

}  // namespace

namespace {

// The tests below take messages off the queue without dispatching them, so this procedure only has
// to exist for the window to be made.
LRESULT countProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

TEST(QueueRoom, ASenderWaitsForRoomAndIsWokenWhenTheOwnerTakesAMessage) {
    HWND window = CreateMessageWindow(countProc, 0);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
    EXPECT_EQ(WaitForWindowQueueRoom(window, stop, 0), WAIT_TIMEOUT);
    // Set once the sender's post was refused, so the message is taken only after the sender has
    // met a full queue.
    HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD result = 0;
    std::thread sender([&] {
        EXPECT_FALSE(PostMessageA(window, WM_USER, 10000, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        SetEvent(waiting);
        result = WaitForWindowQueueRoom(window, stop, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) PostMessageA(window, WM_USER, 10000, 0);
    });
    ASSERT_EQ(WaitForSingleObject(waiting, testsupport::kLimitMs), WAIT_OBJECT_0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    sender.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    int count = 0;
    WPARAM last = 0;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ++count;
        last = msg.wParam;
    }
    // Of the first 10000 messages one was taken, leaving 9999. The sender's makes 10000 again, and
    // it comes last.
    EXPECT_EQ(count, 10000);
    EXPECT_EQ(last, WPARAM(10000));
    CloseHandle(waiting);
    CloseHandle(stop);
    DestroyWindow(window);
}

TEST(QueueRoom, TheStopEventEndsTheWaitAndAGoneWindowFails) {
    HWND window = CreateMessageWindow(countProc, 0);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageA(window, WM_USER, i, 0));
    std::thread closer([&] { SetEvent(stop); });
    // The queue stays full, so only the stop can end this wait. The event is manual-reset, so it
    // does not matter whether it is set before or after the wait begins.
    EXPECT_EQ(WaitForWindowQueueRoom(window, stop, INFINITE), WAIT_OBJECT_0);
    closer.join();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    DestroyWindow(window);
    // The stop is still set here, yet the call fails: a window that is gone counts before the
    // stop.
    EXPECT_EQ(WaitForWindowQueueRoom(window, stop, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    CloseHandle(stop);
}

}  // namespace
