// A scratch device tree as the port list reads it: <root>/sys/class/tty with
// device and driver links into <root>/sys/devices, USB attributes on the USB
// device's folder, device nodes (plain files) in <root>/dev and by-id links
// in <root>/dev/serial/by-id. Removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

class SysfsTree {
  public:
    SysfsTree();
    ~SysfsTree();
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Sys() const { return root_ / "sys"; }
    std::filesystem::path Dev() const { return root_ / "dev"; }
    std::filesystem::path ById() const { return root_ / "dev/serial/by-id"; }

    // A tty whose device folder is `devicePath` (under sys/devices) and whose
    // driver is `driver` (no link when empty); `withNode` makes /dev/NAME.
    void AddTty(const std::string& name, const std::string& devicePath, const std::string& driver,
                bool withNode = true);
    // Attribute files (name -> content) in the folder sys/devices/`devicePath`.
    void AddAttributes(const std::string& devicePath,
                       const std::map<std::string, std::string>& attributes);
    void AddById(const std::string& link, const std::string& ttyName);
    void RemoveNode(const std::string& name);
    void AddNode(const std::string& name);

  private:
    std::filesystem::path root_;
};

}  // namespace testsupport
