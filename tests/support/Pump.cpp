// Message pumping for tests.
#include "support/Pump.h"

#include <chrono>
#include <vector>

namespace testsupport {

namespace {

bool DispatchOne() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, DWORD limitMs,
               std::initializer_list<HANDLE> wake) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const std::vector<HANDLE> handles(wake);
    for (;;) {
        while (DispatchOne()) {
            if (done()) return true;
        }
        if (done()) return true;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // The cast truncates, so with 0.4 ms left it gives 0 and the wait would return at once,
        // again and again; adding 1 makes that a sleep of 1 ms, at the cost of a slight overshoot.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // The result is ignored: whatever ended the sleep, the next round empties the queue and
        // asks done again before it looks at the deadline.
        MsgWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                  static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

void PumpPending() {
    while (DispatchOne()) {
    }
}

}  // namespace testsupport
