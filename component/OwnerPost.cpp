/*
 * Repeats a post refused by a full queue until it succeeds, closing begins or another error ends
 * it.
 */
#include "component/OwnerPost.h"

TOwnerPost PostToOwner(HWND Window, HANDLE CloseEvent, UINT Msg, WPARAM wParam, LPARAM lParam) {
    for (;;) {
        if (PostMessageA(Window, Msg, wParam, lParam)) return TOwnerPost::Posted;
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return TOwnerPost::Failed;
        const DWORD room = WaitForWindowQueueRoom(Window, CloseEvent, INFINITE);
        if (room == WAIT_OBJECT_0) return TOwnerPost::Closing;
        // Room is not reserved: another poster may fill it first, hence the new attempt.
        if (room != WAIT_OBJECT_0 + 1) return TOwnerPost::Failed;
    }
}
