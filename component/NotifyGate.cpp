/*
 * One lock orders posts against closing, and the retry loop waits for queue room outside it, so a
 * full queue cannot block Close.
 */
#include "component/NotifyGate.h"

BOOL TNotifyGate::Post(UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard guard(FLock);
    const HWND window = FWindow.load();
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Still under the lock, so Close cannot return between the reading of the window and this
    // post.
    return PostMessageA(window, Msg, wParam, lParam);
}

void TNotifyGate::Close() {
    std::lock_guard guard(FLock);
    FWindow.store(nullptr);
}

TOwnerPost PostToOwner(TNotifyGate& Gate, HANDLE CloseEvent, UINT Msg, WPARAM wParam, LPARAM lParam,
                       const std::function<void()>& OnFull) {
    for (bool told = false;; told = true) {
        if (Gate.Post(Msg, wParam, lParam)) return TOwnerPost::Posted;
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return TOwnerPost::Failed;
        // The gate's lock is free again here, so the callback may itself post through the gate.
        if (OnFull && !told) OnFull();
        // A gate closed meanwhile leaves a null window: the wait fails at once.
        const DWORD room = WaitForWindowQueueRoom(Gate.Window(), CloseEvent, INFINITE);
        if (room == WAIT_OBJECT_0) return TOwnerPost::Closing;
        if (room != WAIT_OBJECT_0 + 1) return TOwnerPost::Failed;
    }
}
