// commtest, the program of app/, as a child process of a test: the path its
// suite was built with (COMMTEST_PATH) followed by `args`. Only the suites
// that run the program are given the path (tests/CMakeLists.txt).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

#ifndef COMMTEST_PATH
#error "support/Commtest.h is for the suites that run commtest, which are given COMMTEST_PATH"
#endif

namespace testsupport {

inline ChildProcess::Setup Commtest(std::vector<std::string> args, bool stdoutIsTerminal = false) {
    args.insert(args.begin(), COMMTEST_PATH);
    ChildProcess::Setup setup;
    setup.args = std::move(args);
    setup.stdoutIsTerminal = stdoutIsTerminal;
    return setup;
}

}  // namespace testsupport
