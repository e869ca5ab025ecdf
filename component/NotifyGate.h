// How both worker threads post to the owner's notification window.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/Win32Internal.h"

// The notification window as the worker threads post to it, shared by the
// component and every worker thread it started (also one left behind after
// its stop limit). The component closes the gate before it sweeps and
// destroys the window: from then on every post is refused to its poster,
// who still owns (and frees) what it meant to send, so no message with a
// block can be queued for a window that is gone.
class TNotifyGate {
  public:
    explicit TNotifyGate(HWND Window) : FWindow(Window) {}
    TNotifyGate(const TNotifyGate&) = delete;
    TNotifyGate& operator=(const TNotifyGate&) = delete;

    // PostMessageA to the window while the gate is open; once Close has
    // returned, FALSE with ERROR_INVALID_WINDOW_HANDLE.
    BOOL Post(UINT Msg, WPARAM wParam, LPARAM lParam);
    // The window while the gate is open, otherwise null.
    HWND Window() const { return FWindow.load(); }
    // Waits for a post running now, then refuses every later one.
    void Close();

  private:
    std::mutex FLock;  // held across a post and by Close
    std::atomic<HWND> FWindow;
};

enum class TOwnerPost { Posted, Closing, Failed };

// Posts `Msg` through `Gate`. When the owner's queue is at its quota the post
// is refused; the caller then waits for room or for `CloseEvent`, so that
// nothing the owner must hear of (data, a line-error report, a hang-up
// request) is dropped because the owner's thread is behind, and ClosePort is
// never held up by an owner that does not dispatch. Closing: the close event
// was set first. Failed: the post failed for another reason (the window is
// gone); what it carried is still the caller's. `OnFull`, when given, runs
// once, before the first wait for room: the owner may be waiting for the
// poster meanwhile (in Drain), and only the owner can make room.
TOwnerPost PostToOwner(TNotifyGate& Gate, HANDLE CloseEvent, UINT Msg, WPARAM wParam, LPARAM lParam,
                       const std::function<void()>& OnFull = nullptr);
