/*
 * Builds a throwaway imitation of Linux's sysfs and /dev from plain folders, files and symlinks.
 * The constructor lays down the class and dev folders, and the adding methods create the deeper
 * ones they need. AddTty and AddAttributes meet through devicePath, so attributes can go on a
 * tty's device folder or a parent of it, before or after the tty is added.
 */
#include "support/SysfsTree.h"

#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;

namespace testsupport {

SysfsTree::SysfsTree() {
    std::string pattern = (fs::temp_directory_path() / "sysfs-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
    fs::create_directories(Sys() / "class/tty");
    fs::create_directories(Dev());
}

SysfsTree::~SysfsTree() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

void SysfsTree::AddTty(const std::string& name, const std::string& devicePath,
                       const std::string& driver, bool withNode) {
    const fs::path device = Sys() / "devices" / devicePath;
    fs::create_directories(device);
    fs::create_directories(Sys() / "class/tty" / name);
    // Throws when the link already exists, so a tty name can be added only once.
    fs::create_directory_symlink(device, Sys() / "class/tty" / name / "device");
    if (!driver.empty()) {
        const fs::path driverDir = Sys() / "bus/drivers" / driver;
        fs::create_directories(driverDir);
        fs::create_directory_symlink(driverDir, device / "driver");
    }
    if (withNode) AddNode(name);
}

void SysfsTree::AddAttributes(const std::string& devicePath,
                              const std::map<std::string, std::string>& attributes) {
    const fs::path dir = Sys() / "devices" / devicePath;
    fs::create_directories(dir);
    for (const auto& [name, content] : attributes) std::ofstream(dir / name) << content;
}

void SysfsTree::AddById(const std::string& link, const std::string& ttyName) {
    fs::create_directories(ById());
    // The link's target need not exist, so it may dangle before AddNode or after RemoveNode.
    fs::create_symlink(Dev() / ttyName, ById() / link);
}

void SysfsTree::RemoveNode(const std::string& name) { fs::remove(Dev() / name); }

void SysfsTree::AddNode(const std::string& name) { std::ofstream(Dev() / name) << ""; }

}  // namespace testsupport
