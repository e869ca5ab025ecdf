// The port list over a laid-out tree of /sys/class/tty, /dev and by-id links,
// and over this machine's own tree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/PortList.h"

namespace fs = std::filesystem;

namespace {

// Lays out a small imitation of the system's device folders under a temporary root, runs
// ListSerialPorts over it and compares the text FormatPortList makes of the result. Two further
// tests try missing folders and the real tree. The root is removed with everything in it when the
// TempTree goes out of scope.
class TempTree {
  public:
    TempTree() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/portlist-XXXXXX";
        root_ = mkdtemp(name);
    }
    ~TempTree() { fs::remove_all(root_); }
    fs::path root_;
};

void Touch(const fs::path& p, const std::string& content = {}) {
    // An ofstream creates the file but not its folders.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

TEST(PortList, ListsDevicesWithAHardwareLinkAndTheirByIdNames) {
    TempTree t;
    const fs::path sys = t.root_ / "sys", dev = t.root_ / "dev", byId = t.root_ / "by-id";
    fs::create_directories(t.root_ / "devices/usb0");
    // A null type leaves the attribute file out altogether, which differs from a type of 0.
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
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-FTDI_FT232R_A1-if00-port0");

    const auto ports = ListSerialPorts(sys.string(), dev.string(), byId.string());
    // Port numbers sort as numbers: ttyS2 comes before ttyS10, which plain text order would
    // reverse. tty0 and ttyS3 are left out, and only ttyUSB0 has a by-id name after a tab.
    EXPECT_EQ(FormatPortList(ports), (dev / "ttyACM1").string() + "\n" + (dev / "ttyS2").string() +
                                         "\n" + (dev / "ttyS10").string() + "\n" +
                                         (dev / "ttyUSB0").string() + "\t" +
                                         (byId / "usb-FTDI_FT232R_A1-if00-port0").string() + "\n");
}

TEST(PortList, MissingFoldersGiveAnEmptyList) {
    EXPECT_TRUE(ListSerialPorts("/nonexistent/sys", "/dev", "/nonexistent/by-id").empty());
}

TEST(PortList, ThisMachinesListHoldsOnlyDeviceNodesUnderDev) {
    for (const PortEntry& port : ListSerialPorts()) {
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(port.path.rfind("/dev/", 0), 0u) << port.path;
        EXPECT_EQ(port.path.find("/dev/tty0"), std::string::npos) << port.path;
    }
}

}  // namespace
