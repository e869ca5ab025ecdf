// Hidden utility windows: a platform message window whose user data holds the
// method that receives every message.
#include "classlib/Forms.h"

#include <memory>

#include "classlib/SysUtils.h"
#include "platform/Win32Internal.h"

namespace {

TWndMethod* MethodOf(HWND window) {
    return reinterpret_cast<TWndMethod*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT StdWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TWndMethod* method = MethodOf(window);
    if (!method || !*method) return DefWindowProcA(window, message, wParam, lParam);
    TMessage record{message, wParam, lParam, 0};
    (*method)(record);  // an exception goes on out of DispatchMessageA
    return record.Result;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
    auto method = std::make_unique<TWndMethod>(std::move(Method));
    HWND window = CreateMessageWindow(&StdWndProc, reinterpret_cast<LONG_PTR>(method.get()));
    if (!window) throw Exception("Cannot create a hidden window");
    method.release();  // owned by the window until DeallocateHWnd
    return window;
}

void DeallocateHWnd(HWND Wnd) {
    if (!Wnd) return;
    TWndMethod* method = MethodOf(Wnd);
    SetWindowLongPtrA(Wnd, GWLP_USERDATA, 0);
    DestroyWindow(Wnd);
    delete method;
}
