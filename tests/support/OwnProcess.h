// Runs a test's body in a process of its own, started afresh (the library's
// signal not yet chosen), whose signals the body may change at will: the test
// passes when the body returns, and a step that fails ends the process with
// its own number (Require), leaving behind whatever hangs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

inline void InOwnProcess(void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            ::_exit(0);
        },
        testing::ExitedWithCode(0), "");
}

inline void Require(bool holds, int step) {
    if (!holds) ::_exit(step);
}

}  // namespace testsupport
