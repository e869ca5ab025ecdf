/*
 * Starts from the default folders and replaces those whose variable is set and not empty.
 */
#include "app/ports/PortRoots.h"

#include <cstdlib>
#include <string>

TPortListRoots PortRootsFromEnvironment() {
    TPortListRoots roots;
    if (const char* sys = std::getenv("COMMTEST_SYSFS_ROOT"); sys && *sys) {
        roots.SysClassTty = std::string(sys) + "/class/tty";
    }
    if (const char* dev = std::getenv("COMMTEST_DEV_ROOT"); dev && *dev) {
        roots.DevDir = dev;
        // With /tmp/dev this gives /tmp/dev/serial/by-id.
        roots.ByIdDir = std::string(dev) + "/serial/by-id";
    }
    return roots;
}
