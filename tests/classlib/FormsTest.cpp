// Hidden utility windows: every message goes to the method given, on the
// thread that dispatches.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "classlib/Forms.h"
#include "platform/Win32Internal.h"

namespace {

// Exercises windows that serve only to receive messages: AllocateHWnd ties a window to a callable,
// and a posted message waits in the queue of the window's thread until it is taken and dispatched
// there. This helper removes one message without waiting, so a test fails instead of hanging when
// none is queued.
bool TakeMessage(MSG& msg, HWND window) {
    return PeekMessageA(&msg, window, 0, 0, PM_REMOVE) != FALSE;
}

TEST(HiddenWindow, MessagesReachTheMethodWithTheirParametersAndItsResult) {
    std::vector<TMessage> seen;
    DWORD seenOn = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        // Copied before Result is set, so the record keeps 0 while DispatchMessageA returns 77.
        seen.push_back(m);
        seenOn = GetCurrentThreadId();
        m.Result = 77;
    });
    ASSERT_NE(window, nullptr);
    // Posted from another thread, handled on this one when it dispatches.
    std::thread poster([&] { PostMessageA(window, WM_USER + 5, 0x12345, -7); });
    // Once joined, the post has been made, so an empty list shows that posting alone does not run
    // the method.
    poster.join();
    EXPECT_TRUE(seen.empty());

    MSG msg;
    ASSERT_TRUE(TakeMessage(msg, window));
    EXPECT_EQ(DispatchMessageA(&msg), 77);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Msg, WM_USER + 5);
    EXPECT_EQ(seen[0].WParam, 0x12345u);
    EXPECT_EQ(seen[0].LParam, -7);
    EXPECT_EQ(seen[0].Result, 0);  // a record's Result starts at 0
    EXPECT_EQ(seenOn, GetCurrentThreadId());
    DeallocateHWnd(window);
}

TEST(HiddenWindow, AnExceptionOfTheMethodLeavesDispatchMessage) {
    HWND window = AllocateHWnd([](TMessage&) { throw std::runtime_error("handler"); });
    ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
    MSG msg;
    ASSERT_TRUE(TakeMessage(msg, window));
    EXPECT_THROW(DispatchMessageA(&msg), std::runtime_error);
    DeallocateHWnd(window);
}

TEST(HiddenWindow, PostsFailOnceTheWindowIsDeallocated) {
    HWND window = AllocateHWnd([](TMessage&) {});
    DeallocateHWnd(window);
    // Cleared so that the error read below comes from the refused post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
