#include "component/PortList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// "ttyS10" sorts after "ttyS2": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i, ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// A UART slot without a chip behind it reports type 0 (no port).
bool ReportsNoPort(const fs::path& ttyDir) {
    std::ifstream type(ttyDir / "type");
    int value = -1;
    return type && (type >> value) && value == 0;
}

// The first line of a sysfs attribute, without its line end.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    if (in) std::getline(in, value);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.pop_back();
    }
    return value;
}

void AddDetails(TPortInfo& port, const fs::path& ttyDir) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(ttyDir / "device" / "driver", ec);
    if (!ec) port.Driver = driver.filename().string();
    // The USB device is a few levels above the tty's device (the interface,
    // or the USB-serial port below it).
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    for (int level = 0; !ec && level < 6 && dir.has_relative_path();
         ++level, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            port.UsbVendor = Attribute(dir / "idVendor");
            port.UsbProduct = Attribute(dir / "idProduct");
            port.Manufacturer = Attribute(dir / "manufacturer");
            port.Product = Attribute(dir / "product");
            port.SerialNumber = Attribute(dir / "serial");
            return;
        }
    }
}

}  // namespace

std::vector<TPortInfo> ListSerialPorts(const TPortListRoots& roots) {
    const std::string& sysClassTty = roots.SysClassTty;
    const std::string& devDir = roots.DevDir;
    const std::string& byIdDir = roots.ByIdDir;
    std::error_code ec;
    std::vector<std::string> names;
    // Stepped with an error code, so that a folder that cannot be read to its
    // end gives the entries read so far instead of an exception.
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code linkError;
        if (!fs::exists(entry.path() / "device", linkError)) continue;
        if (ReportsNoPort(entry.path())) continue;
        // A device without its node cannot be opened (and is on its way out).
        if (!fs::exists(fs::path(devDir) / entry.path().filename(), linkError)) continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    // by-id names are links to ../../NAME; map each device's real path to them.
    std::map<std::string, std::vector<std::string>> aliases;
    ec.clear();
    for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& link = *it;
        std::error_code resolveError;
        const fs::path target = fs::canonical(link.path(), resolveError);
        if (!resolveError) aliases[target.filename().string()].push_back(link.path().string());
    }

    std::vector<TPortInfo> ports;
    for (const std::string& name : names) {
        TPortInfo port;
        port.Path = (fs::path(devDir) / name).string();
        AddDetails(port, fs::path(sysClassTty) / name);
        if (auto it = aliases.find(name); it != aliases.end()) {
            port.Aliases = it->second;
            std::sort(port.Aliases.begin(), port.Aliases.end());
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string FormatPortList(const std::vector<TPortInfo>& ports) {
    std::string out;
    auto field = [&out](const char* name, const std::string& value) {
        if (!value.empty()) out += std::string("  ") + name + ": " + value + '\n';
    };
    for (const TPortInfo& port : ports) {
        out += port.Path + '\n';
        for (const std::string& alias : port.Aliases) field("by-id", alias);
        field("driver", port.Driver);
        if (!port.UsbVendor.empty()) field("usb", port.UsbVendor + ":" + port.UsbProduct);
        field("manufacturer", port.Manufacturer);
        field("product", port.Product);
        field("serial", port.SerialNumber);
    }
    return out;
}
