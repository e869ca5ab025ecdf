// Where --list-ports reads the device tree: the machine's own, unless a test
// laid out a tree of its own and points the program at it with
// COMMTEST_SYSFS_ROOT (instead of /sys) and COMMTEST_DEV_ROOT (instead of
// /dev); nothing else reads them. The listing itself is the component's
// (component/PortList.h).
#pragma once

#include "component/PortList.h"

TPortListRoots PortRootsFromEnvironment();
