// The port list over a laid-out tree of /sys/class/tty, /dev and by-id links,
// and over this machine's own tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "component/PortList.h"
#include "support/SysfsTree.h"

namespace fs = std::filesystem;

namespace {

// Owns a fresh folder under /tmp for one test and removes it with all its content. Links inside
// are removed as links, without following them.
class TempTree {
  public:
    TempTree() {
        // This must be a writable array, because mkdtemp replaces the X characters in place and
        // returns the same pointer; root_ then takes its own copy.
        char name[] = "/tmp/portlist-XXXXXX";
        root_ = mkdtemp(name);
    }
    ~TempTree() { fs::remove_all(root_); }
    fs::path root_;
};

// Creates the missing parent folders first, since ofstream creates only the file itself. With the
// default content the file is empty, and such a plain file stands in for a device node here.
void Touch(const fs::path& p, const std::string& content = {}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

// Of the six names, tty0 drops out for want of a device link and ttyS3 because its type is 0. The
// rest are sorted with their numbers read as numbers, so ttyS2 comes before ttyS10.
TEST(PortList, ListsDevicesWithAHardwareLinkAndTheirByIdNames) {
    TempTree t;
    const fs::path sys = t.root_ / "sys", dev = t.root_ / "dev", byId = t.root_ / "by-id";
    fs::create_directories(t.root_ / "devices/usb0");
    // A null type writes no attribute file at all, which must not be taken for type 0: ttyUSB0 and
    // ttyACM1 are still listed.
    auto tty = [&](const std::string& name, bool hardware, const char* type) {
        fs::create_directories(sys / name);
        if (hardware) fs::create_directory_symlink(t.root_ / "devices/usb0", sys / name / "device");
        if (type) Touch(sys / name / "type", type);
        Touch(dev / name);
    };
    tty("tty0", false, nullptr);  // virtual console: no device link
    tty("ttyS10", true, "4\n");   // a 16550A
    tty("ttyS2", true, "4\n");
    tty("ttyS3", true, "0\n");      // slot without a UART
    tty("ttyUSB0", true, nullptr);  // USB adapters have no type attribute
    tty("ttyACM1", true, nullptr);
    fs::create_directories(byId);
    // The link's target, not its name, ties the alias to ttyUSB0.
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-FTDI_FT232R_A1-if00-port0");

    const auto ports = ListSerialPorts({sys.string(), dev.string(), byId.string()});
    EXPECT_EQ(FormatPortList(ports),
              (dev / "ttyACM1").string() + "\n" + (dev / "ttyS2").string() + "\n" +
                  (dev / "ttyS10").string() + "\n" + (dev / "ttyUSB0").string() +
                  "\n  by-id: " + (byId / "usb-FTDI_FT232R_A1-if00-port0").string() + "\n");
}

TEST(PortList, EachDeviceShowsItsDriverAndForUsbItsIdsAndStrings) {
    testsupport::SysfsTree t;
    // An FTDI adapter: the tty's device is the USB-serial port below the
    // interface, two levels under the USB device.
    t.AddTty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    // The attributes sit on the USB device folder, above the tty's own device, so the lister has
    // to climb: two levels for ttyUSB0, one for ttyACM0. Their closing newlines must not reach the
    // output.
    t.AddAttributes("pci0/usb1/1-1", {{"idVendor", "0403\n"},
                                      {"idProduct", "6001\n"},
                                      {"manufacturer", "FTDI\n"},
                                      {"product", "FT232R USB UART\n"},
                                      {"serial", "A1B2C3\n"}});
    t.AddById("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0");
    // A CDC device without a serial number string: the tty's device is the interface.
    t.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
    t.AddAttributes("pci0/usb1/1-2", {{"idVendor", "2341\n"},
                                      {"idProduct", "0043\n"},
                                      {"manufacturer", "Arduino (www.arduino.cc)\n"}});
    // A UART on the main board, and one whose node is gone.
    t.AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
    t.AddAttributes("platform/serial8250/tty/ttyS0", {{"type", "4\n"}});
    // The last argument leaves out the node under the device folder, and the expected text
    // therefore has no ttyUSB1.
    t.AddTty("ttyUSB1", "pci0/usb1/1-3/1-3:1.0/ttyUSB1", "cp210x", false);

    const TPortListRoots roots{(t.Sys() / "class/tty").string(), t.Dev().string(),
                               t.ById().string()};
    const std::string dev = t.Dev().string();
    // A field without a value gets no line: ttyACM0 shows neither product nor serial, and ttyS0
    // shows only its driver.
    EXPECT_EQ(FormatPortList(ListSerialPorts(roots)),
              dev +
                  "/ttyACM0\n"
                  "  driver: cdc_acm\n"
                  "  usb: 2341:0043\n"
                  "  manufacturer: Arduino (www.arduino.cc)\n" +
                  dev +
                  "/ttyS0\n"
                  "  driver: serial8250\n" +
                  dev +
                  "/ttyUSB0\n"
                  "  by-id: " +
                  t.ById().string() +
                  "/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
                  "  driver: ftdi_sio\n"
                  "  usb: 0403:6001\n"
                  "  manufacturer: FTDI\n"
                  "  product: FT232R USB UART\n"
                  "  serial: A1B2C3\n");
}

// As a program finds its adapter: by the USB ids and serial number, and then
// the path to open, with nothing read from a text.
TEST(PortList, AProgramFindsItsAdapterByItsIdsAndSerialNumber) {
    testsupport::SysfsTree t;
    // Both adapters carry the same vendor and product ids and differ only in the serial number, so
    // a search by ids alone would stop at ttyUSB0, the wrong one.
    for (const auto& [tty, usb, serial] :
         {std::tuple{"ttyUSB0", "1-1", "A1"}, std::tuple{"ttyUSB1", "1-2", "B2"}}) {
        t.AddTty(tty, std::string("pci0/usb1/") + usb + "/" + usb + ":1.0/" + tty, "ftdi_sio");
        t.AddAttributes(std::string("pci0/usb1/") + usb,
                        {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"serial", serial}});
    }
    t.AddById("usb-FTDI_FT232R_USB_UART_B2-if00-port0", "ttyUSB1");
    t.AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");

    const std::vector<TPortInfo> ports =
        ListSerialPorts({(t.Sys() / "class/tty").string(), t.Dev().string(), t.ById().string()});
    // The ids are compared as text, so the leading zero of "0403" counts.
    const auto adapter = std::find_if(ports.begin(), ports.end(), [](const TPortInfo& port) {
        return port.UsbVendor == "0403" && port.UsbProduct == "6001" && port.SerialNumber == "B2";
    });
    // Stops the test before the end iterator could be dereferenced, and prints the list that was
    // found.
    ASSERT_NE(adapter, ports.end()) << FormatPortList(ports);
    EXPECT_EQ(adapter->Path, t.Dev().string() + "/ttyUSB1");
    EXPECT_EQ(adapter->Driver, "ftdi_sio");
    EXPECT_EQ(adapter->Aliases, std::vector<std::string>{
                                    t.ById().string() + "/usb-FTDI_FT232R_USB_UART_B2-if00-port0"});
    // These two attributes were never added to the tree, and an absent attribute reads as an empty
    // string.
    EXPECT_TRUE(adapter->Manufacturer.empty() && adapter->Product.empty());
    // The size is asserted before entries are reached by index. The sorted order is ttyS0,
    // ttyUSB0, ttyUSB1.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1].Path, t.Dev().string() + "/ttyUSB0");
    EXPECT_TRUE(ports[1].Aliases.empty());
    // A board's UART has no USB fields.
    EXPECT_EQ(ports[0].Path, t.Dev().string() + "/ttyS0");
    EXPECT_EQ(ports[0].Driver, "serial8250");
    EXPECT_TRUE(ports[0].UsbVendor.empty() && ports[0].UsbProduct.empty() &&
                ports[0].SerialNumber.empty());
}

// The device folder given here is the real one, yet nothing is listed: entries start from the sys
// folder, and a node alone makes none. Missing folders count as empty and raise nothing.
TEST(PortList, MissingFoldersGiveAnEmptyList) {
    EXPECT_TRUE(ListSerialPorts({"/nonexistent/sys", "/dev", "/nonexistent/by-id"}).empty());
}

// Without arguments the default roots are used, so the result depends on the machine. Only rules
// that hold for any list are checked, and a machine without ports passes with no check made.
TEST(PortList, ThisMachinesListHoldsOnlyDeviceNodesUnderDev) {
    for (const TPortInfo& port : ListSerialPorts()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(port.Path.rfind("/dev/", 0), 0u) << port.Path;
        // The full "/dev/tty0" is searched for, so a name such as /dev/ttyUSB0 does not match.
        EXPECT_EQ(port.Path.find("/dev/tty0"), std::string::npos) << port.Path;
    }
}

}  // namespace
