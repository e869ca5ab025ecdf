// The serial devices of this machine, for --list-ports.
#pragma once

#include <string>
#include <vector>

struct PortEntry {
    std::string path;                  // /dev/NAME, what --port takes
    std::vector<std::string> aliases;  // /dev/serial/by-id links to it
    std::string driver;                // the kernel driver's name, when known
    // For USB devices (empty otherwise): ids as four hex digits, and the
    // device's own strings.
    std::string usbVendor, usbProduct;
    std::string manufacturer, product, serial;
};

// Where the device tree is read from. Tests lay out their own tree and point
// the program at it with COMMTEST_SYSFS_ROOT (instead of /sys) and
// COMMTEST_DEV_ROOT (instead of /dev); nothing else reads them.
struct PortRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string devDir = "/dev";
    std::string byIdDir = "/dev/serial/by-id";
};
PortRoots PortRootsFromEnvironment();

// The terminal devices under `sysClassTty` that stand for hardware (those with
// a `device` link) and have a node in `devDir`, leaving out UART slots that
// the driver reports as having no port (`type` 0). Sorted by name, numbers in
// numeric order (ttyS2 before ttyS10). The driver is the name of the device's
// `driver` link; the USB fields come from the nearest parent of the device in
// sysfs that has `idVendor` and `idProduct`. `byIdDir` holds the by-id links.
std::vector<PortEntry> ListSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                       const std::string& devDir = "/dev",
                                       const std::string& byIdDir = "/dev/serial/by-id");
std::vector<PortEntry> ListSerialPorts(const PortRoots& roots);

// Per port: its path on a line, then one indented "field: value" line for
// each known detail, e.g.
//   /dev/ttyUSB0
//     by-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0
//     driver: ftdi_sio
//     usb: 0403:6001
//     manufacturer: FTDI
//     product: FT232R USB UART
//     serial: A1
std::string FormatPortList(const std::vector<PortEntry>& ports);
