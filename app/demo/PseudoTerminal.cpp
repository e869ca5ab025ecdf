/*
 * Makes a pseudo-terminal pair and owns its descriptors. The constructor needs grantpt and
 * unlockpt to succeed before it asks for the slave's path, which HoldSlaveOpen later opens.
 */
#include "app/demo/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0) Fail("posix_openpt");
    char name[128];
    if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 ||
        ptsname_r(FMaster, name, sizeof name) != 0) {
        // close may change errno, and Fail builds its exception from errno.
        const int saved = errno;
        ::close(FMaster);
        errno = saved;
        Fail("pseudo-terminal slave");
    }
    FSlavePath = name;
}

PseudoTerminal::~PseudoTerminal() {
    if (FHeldSlave >= 0) ::close(FHeldSlave);
    CloseMaster();
}

void PseudoTerminal::HoldSlaveOpen() {
    if (FHeldSlave >= 0) return;
    FHeldSlave = ::open(FSlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FHeldSlave < 0) Fail("open pseudo-terminal slave");
    termios raw{};
    // Raw mode is best effort: a failure here leaves the slave open as it was.
    if (tcgetattr(FHeldSlave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(FHeldSlave, TCSANOW, &raw);
    }
}

void PseudoTerminal::CloseMaster() {
    if (FMaster >= 0) ::close(FMaster);
    // Keeps the destructor from closing the same number again.
    FMaster = -1;
}
