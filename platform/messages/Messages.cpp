// Posting, peeking and dispatching messages, and the hidden windows they go to.
#include <time.h>

#include <atomic>

#include "platform/messages/MessageQueue.h"

namespace platform {
namespace {

class Window final : public KernelObject {
  public:
    Window(DWORD owner, WNDPROC procedure, LONG_PTR userData)
        : owner_(owner), procedure_(procedure), userData_(userData) {}
    Kind kind() const override { return Kind::Window; }
    DWORD owner() const { return owner_; }
    WNDPROC procedure() const { return procedure_; }
    std::atomic<LONG_PTR>& userData() { return userData_; }
    // Only the owning thread destroys a window and reads this.
    bool destroyed() const { return destroyed_; }
    void markDestroyed() { destroyed_ = true; }

  private:
    bool destroyed_ = false;
    const DWORD owner_;
    const WNDPROC procedure_;
    std::atomic<LONG_PTR> userData_;
};

std::shared_ptr<Window> lookupWindow(HWND window) {
    auto object = lookupHandle(reinterpret_cast<HANDLE>(window));
    if (!object || object->kind() != Kind::Window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<Window>(object);
}

// The window whose procedure this thread is running, so that the procedure's
// look at its own user data (every dispatch does one) needs no second lookup
// of the handle. DispatchMessageA keeps the window alive meanwhile, and only
// this thread can destroy it (DestroyWindow marks it).
struct Dispatching {
    HWND handle = nullptr;
    Window* window = nullptr;
};
thread_local Dispatching tDispatching;

DWORD tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

bool postTo(const std::shared_ptr<MessageQueue>& queue, HWND window, UINT message, WPARAM wParam,
            LPARAM lParam) {
    MSG msg{window, message, wParam, lParam, tickCount(), {0, 0}};
    return queue->post(msg);
}

}  // namespace
}  // namespace platform

using namespace platform;

HWND CreateMessageWindow(WNDPROC procedure, LONG_PTR userData) {
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    currentQueue();
    auto window = std::make_shared<Window>(GetCurrentThreadId(), procedure, userData);
    return reinterpret_cast<HWND>(registerHandle(std::move(window)));
}

BOOL DestroyWindow(HWND window) {
    auto found = lookupWindow(window);
    if (!found) return FALSE;
    if (found->owner() != GetCurrentThreadId()) {  // only the owning thread may
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    unregisterHandle(reinterpret_cast<HANDLE>(window));
    found->markDestroyed();
    return TRUE;
}

BOOL IsWindow(HWND window) { return lookupWindow(window) ? TRUE : FALSE; }

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    if (window && window == tDispatching.handle && !tDispatching.window->destroyed()) {
        if (index != GWLP_USERDATA) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return tDispatching.window->userData().load();
    }
    auto found = lookupWindow(window);
    if (!found) return 0;
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return found->userData().load();
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    auto found = lookupWindow(window);
    if (!found) return 0;
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return found->userData().exchange(value);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = queueOf(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return postTo(queue, nullptr, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto found = lookupWindow(window);
    if (!found) return FALSE;
    auto queue = queueOf(found->owner());
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return postTo(queue, window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return currentQueue()->peek(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    (void)msg;  // no keyboard messages exist here to translate
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    auto found = lookupWindow(msg->hwnd);
    if (!found) return 0;  // the window was destroyed after the post
    if (found->owner() != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Restored on the way out, also by an exception from the procedure, and
    // nested dispatches (a procedure that pumps) each see their own window.
    struct Scope {
        Dispatching saved = tDispatching;
        ~Scope() { tDispatching = saved; }
    } scope;
    tDispatching = {msg->hwnd, found.get()};
    return found->procedure()(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcA(HWND, UINT message, WPARAM, LPARAM) {
    // The default answers: agree to end the session, everything else 0.
    return message == WM_QUERYENDSESSION ? TRUE : 0;
}

void CloseThreadQueue(QueueLeftoverHandler each, void* context) {
    currentQueue()->close([&](const MSG& msg) {
        if (each) each(&msg, context);
    });
}

DWORD WaitForWindowQueueRoom(HWND window, HANDLE stopEvent, DWORD milliseconds) {
    auto found = lookupWindow(window);
    if (!found) return WAIT_FAILED;
    auto queue = queueOf(found->owner());
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return WAIT_FAILED;
    }
    auto stop = lookupEvent(stopEvent);
    if (!stop) return WAIT_FAILED;
    return waitAny({stop.get(), &queue->room()}, milliseconds, nullptr);
}
