// ListSerialPorts: the serial ports this machine has now, with what tells one
// adapter from another (its driver, USB ids and strings, its stable by-id
// names), so that a program can find its adapter and hand the path to
// TComm32::SetCommPort without shelling out to a tool. TPortMonitor
// (PortMonitor.h) then says when a port arrives or goes.
//
// What counts as a serial port: each terminal device under /sys/class/tty
// that stands for hardware (it has a `device` link) and has its node in /dev,
// leaving out the UART slots that the driver reports as having no port
// (`type` 0). Pseudo-terminals and virtual consoles have no `device` link and
// are not listed. A port found while it is being removed may be gone by the
// time it is opened; OpenPort then fails as for any missing device.
//
// Reads the folders once, on the calling thread, and keeps nothing: no
// handle, no thread, no message. Never throws for what it cannot read: a
// folder that is missing or unreadable gives fewer ports (or none), and a
// detail that cannot be read is left empty.
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

struct TPortInfo {
    std::string Path;                  // /dev/NAME: what TComm32::SetCommPort takes
    std::vector<std::string> Aliases;  // the /dev/serial/by-id links to it, sorted
    std::string Driver;                // the kernel driver's name (ftdi_sio), when known
    // For a USB device (empty otherwise): its vendor and product ids as four
    // hex digits ("0403", "6001"), and the device's own strings.
    std::string UsbVendor, UsbProduct;
    std::string Manufacturer, Product, SerialNumber;
};

// Where the device tree is read. The defaults are the machine's own; a test
// lays out a tree of its own and points here.
struct TPortListRoots {
    std::string SysClassTty = "/sys/class/tty";
    std::string DevDir = "/dev";
    std::string ByIdDir = "/dev/serial/by-id";
};

// The ports, sorted by name with numbers in numeric order (ttyS2 before
// ttyS10). The driver is the name of the device's `driver` link; the USB
// fields come from the nearest parent of the device in sysfs that has
// `idVendor` and `idProduct`.
COMM32_API std::vector<TPortInfo> ListSerialPorts(const TPortListRoots& roots = {});

// The ports as text, as commtest --list-ports prints them: per port its path
// on a line, then one indented "field: value" line for each detail known,
// e.g.
//   /dev/ttyUSB0
//     by-id: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0
//     driver: ftdi_sio
//     usb: 0403:6001
//     manufacturer: FTDI
//     product: FT232R USB UART
//     serial: A1
COMM32_API std::string FormatPortList(const std::vector<TPortInfo>& ports);
