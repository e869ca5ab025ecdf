// How both worker threads post to the owner's notification window.
#pragma once

#include "platform/Win32.h"

enum class TOwnerPost { Posted, Closing, Failed };

// Posts `Msg` to `Window`. When the owner's queue is at its quota the post is
// refused; the caller then waits for room or for `CloseEvent`, so that nothing
// the owner must hear of (data, a line-error report, a hang-up request) is
// dropped because the owner's thread is behind, and ClosePort is never held
// up by an owner that does not dispatch. Closing: the close event was set
// first. Failed: the post failed for another reason (the window is gone).
TOwnerPost PostToOwner(HWND Window, HANDLE CloseEvent, UINT Msg, WPARAM wParam, LPARAM lParam);
