// Limits for waits in tests: generous, and longer still under sanitizers,
// which slow everything down. A wait that reaches its limit is a failure, so
// the limit only bounds how long a broken build takes to say so.
#pragma once

#include <chrono>

#include "platform/Win32.h"

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif
#else
constexpr int kSlowdown = 1;
#endif

// How long a test waits for something that should happen.
constexpr std::chrono::milliseconds kLimit{15000 * kSlowdown};
constexpr DWORD kLimitMs = static_cast<DWORD>(kLimit.count());

}  // namespace testing_support
