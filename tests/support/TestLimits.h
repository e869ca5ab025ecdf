// Limits for waits in tests: generous, and longer still under sanitizers,
// which slow everything down. A wait that reaches its limit is a failure, so
// the limit only bounds how long a broken build takes to say so.
//
// Every wait in the tests takes its limit from here: kLimit (kLimitMs) for
// "this must happen", Limit(ms) for a wait with a length of its own. Helpers
// that take a limit take it already scaled and do not scale it again.
#pragma once

#include <chrono>

#include "platform/Win32.h"

namespace testsupport {

// One slowdown for every sanitizer and every compiler: gcc says so with
// __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
#else
constexpr int kSlowdown = 1;
#endif

// A wait of `milliseconds` on a plain build, stretched for this build.
constexpr DWORD Limit(DWORD milliseconds) { return milliseconds * kSlowdown; }
constexpr std::chrono::milliseconds Limit(std::chrono::milliseconds limit) {
    return limit * kSlowdown;
}

// How long a test waits for something that should happen.
constexpr std::chrono::milliseconds kLimit = Limit(std::chrono::milliseconds(20000));
constexpr DWORD kLimitMs = static_cast<DWORD>(kLimit.count());

}  // namespace testsupport
