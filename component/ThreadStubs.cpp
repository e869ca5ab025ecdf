// Stand-in run bodies of the worker threads until the real ones are merged:
// each waits for the close event. The write thread makes its queue first and
// announces it, and frees the requests it never took.
#include "component/Comm32.h"
#include "component/Hooks.h"

void TReadThread::Execute() {
    if (const auto& hook = comm32_internal::TestHooks().OnThreadStart) hook("read");
    WaitForSingleObject(FCloseEvent, INFINITE);
}

void TWriteThread::Execute() {
    if (const auto& hook = comm32_internal::TestHooks().OnThreadStart) hook("write");
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (FQueueReady) SetEvent(FQueueReady);
    WaitForSingleObject(FCloseEvent, INFINITE);
    CloseThreadQueue(
        [](const MSG* m, void*) {
            if (m->message == WM_COMMWRITE && !m->hwnd)
                LocalFree(reinterpret_cast<HLOCAL>(m->lParam));
        },
        nullptr);
}
