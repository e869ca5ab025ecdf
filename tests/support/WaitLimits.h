// Limits for waits in tests, tools and the bench: generous, and longer still
// under sanitizers, which slow everything down. A wait that reaches its limit
// is a failure, so the limit only bounds how long a broken build takes to say
// so. Free of GoogleTest and of the product's headers, so that programs that
// are not tests can share it; tests include TestLimits.h.
#pragma once

#include <chrono>
#include <cstdint>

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
constexpr std::uint32_t Limit(std::uint32_t milliseconds) { return milliseconds * kSlowdown; }
constexpr std::chrono::milliseconds Limit(std::chrono::milliseconds limit) {
    return limit * kSlowdown;
}

// How long a test waits for something that should happen.
constexpr std::chrono::milliseconds kLimit = Limit(std::chrono::milliseconds(20000));
constexpr std::uint32_t kLimitMs = static_cast<std::uint32_t>(kLimit.count());

// What is left of a wait until `deadline`, in whole milliseconds, for poll().
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace testsupport
