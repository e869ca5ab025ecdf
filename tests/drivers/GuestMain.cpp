// The driver tests run only inside the test guest (scripts/test-drivers),
// where the ports they open are the kernel's own serial drivers and the host
// answers on a control line. Anywhere else they would open this machine's
// own serial ports, so they refuse to start.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Guest.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("COMM32_GUEST") == nullptr) {
        std::fprintf(stderr,
                     "driver_tests: runs inside the test guest: bash scripts/test-drivers\n");
        return 2;
    }
    std::string why;
    if (!drivers::AskHost("hello", &why)) {
        std::fprintf(stderr, "driver_tests: no host on the control line: %s\n", why.c_str());
        return 2;
    }
    return RUN_ALL_TESTS();
}
