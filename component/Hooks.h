// Internal adjustments for tests: the component's fixed limits, shortened so
// that a test of a time-out does not wait 5 s, and a hook that can stall a
// worker thread. Not part of the public interface; the product never sets them.
#pragma once

#include <atomic>
#include <functional>

#include "platform/Win32.h"

namespace comm32_internal {

struct Hooks {
    std::atomic<DWORD> CloseWaitMs{5000};  // ClosePort's wait for each worker thread
    std::atomic<DWORD> WriteWaitMs{5000};  // the write thread's wait on a pending write
    // Runs at the start of each worker thread's run body with "read" or
    // "write"; a test may block here (it must include the close event).
    std::function<void(const char* thread)> OnThreadStart;
};

Hooks& TestHooks();

}  // namespace comm32_internal
