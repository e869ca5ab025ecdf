// What this process holds, for tests that check nothing is left behind.
#pragma once

#include <cstddef>

#include "support/TestLimits.h"

namespace testsupport {

// Open file descriptors and threads of this process, for leak checks.
size_t OpenFdCount();
size_t ThreadCount();
// Waits, within the limit, until the thread count is at most `count`: a
// thread that has ended leaves the kernel's list a moment later, and the
// kernel announces that to no one, so this looks again every millisecond.
bool WaitForThreadCountAtMost(size_t count, unsigned limitMs = kLimitMs);

}  // namespace testsupport
