/*
 * Takes a new pseudo-terminal master through the system's set-up steps in their required order,
 * granting and unlocking the slave before its path is handed out, and turns a failure at any step
 * into a closed master and an error text.
 */
#include "support/PtyOpen.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

bool MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

PtyEnds OpenPty(PtyOpenFlags flags) {
    PtyEnds ends;
    const auto fail = [&](const char* step) {
        // errno is read first, because the close below may overwrite it; the text starts with the
        // step that failed.
        ends.error = std::string(step) + ": " + std::strerror(errno);
        if (ends.master >= 0) ::close(ends.master);
        ends.master = -1;
        ends.slavePath.clear();
        return ends;
    };
    ends.master =
        ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (flags.nonBlocking ? O_NONBLOCK : 0));
    if (ends.master < 0) return fail("posix_openpt");
    if (::grantpt(ends.master) != 0) return fail("grantpt");
    if (::unlockpt(ends.master) != 0) return fail("unlockpt");
    char name[256];
    if (::ptsname_r(ends.master, name, sizeof name) != 0) return fail("ptsname_r");
    ends.slavePath = name;
    if (flags.raw && !MakeRaw(ends.master)) return fail("raw mode");
    return ends;
}

}  // namespace testsupport
