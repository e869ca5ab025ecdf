// Hidden utility windows whose every message goes to a function of an object.
#pragma once

#include <functional>

#include "platform/Win32.h"

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A window of the calling thread, with no parent, no size, never shown. An
// exception thrown by the method leaves DispatchMessageA.
HWND AllocateHWnd(TWndMethod Method);
void DeallocateHWnd(HWND Wnd);
