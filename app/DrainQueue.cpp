/*
 * Takes waiting messages off the thread's queue and dispatches them, at most `limit` per call.
 */
#include "app/DrainQueue.h"

#include "platform/Win32.h"

void DrainThreadQueue(std::size_t limit) {
    MSG msg;
    for (std::size_t n = 0; n < limit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
