/*
 * Removes and dispatches messages one by one, testing the limit before each removal.
 */
#include "app/loop/DispatchQueue.h"

#include "platform/Win32.h"

std::size_t DispatchThreadQueue(std::size_t limit) {
    MSG msg;
    std::size_t n = 0;
    for (; n < limit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return n;
}
