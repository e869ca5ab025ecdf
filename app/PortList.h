// The serial devices of this machine, for --list-ports.
#pragma once

#include <string>
#include <vector>

struct PortEntry {
    std::string path;                  // /dev/NAME, what --port takes
    std::vector<std::string> aliases;  // /dev/serial/by-id links to it
};

// The terminal devices under `sysClassTty` that stand for hardware (those with
// a `device` link), leaving out UART slots that the driver reports as having
// no port (`type` 0). Sorted by name, numbers in numeric order (ttyS2 before
// ttyS10). `devDir` and `byIdDir` are where the device nodes and their by-id
// links live; parameters so that a test can lay out its own tree.
std::vector<PortEntry> ListSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                       const std::string& devDir = "/dev",
                                       const std::string& byIdDir = "/dev/serial/by-id");

// One line per port: the path, then its aliases, separated by tabs.
std::string FormatPortList(const std::vector<PortEntry>& ports);
