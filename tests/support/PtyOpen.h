// Opening a pseudo-terminal, the one way the tests, the tools and the bench
// do it. Free of GoogleTest, so that programs that are not tests can link it:
// failures come back as a false result and the system's text.
#pragma once

#include <string>

namespace testsupport {

struct PtyOpenFlags {
    bool nonBlocking = true;  // the master's reads and writes never block
    bool raw = true;          // bytes pass the line unchanged both ways
};

// A new master and its slave's path, or master < 0 and the reason.
struct PtyEnds {
    int master = -1;
    std::string slavePath;
    std::string error;
};

// posix_openpt, grantpt, unlockpt, ptsname_r; then, when asked, raw mode for
// the line (set on the master: the slave has the same settings). The master
// is close-on-exec and never the caller's controlling terminal.
PtyEnds OpenPty(PtyOpenFlags flags = {});

// Puts the terminal `fd` (either end) into raw mode; false when it cannot.
bool MakeRaw(int fd);

}  // namespace testsupport
