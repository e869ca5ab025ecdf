/*
 * Finds the serial ports of the machine in sysfs and renders them as text. Names that pass the
 * hardware checks are sorted, the by-id links are gathered in a map keyed by device name, and the
 * two are then joined, so a link to a device that was left out is dropped. A folder that cannot be
 * opened counts as an empty one.
 */
#include "app/PortList.h"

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
            // Without leading zeros the longer run is the larger number, so 2 comes before 10 with
            // no conversion that could overflow. A leading zero counts as length: "02" sorts after
            // "9".
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i, ++j;
        }
    }
    // One name is used up and matched so far, so the shorter one goes first. Equal names give
    // false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// A UART slot without a chip behind it reports type 0 (no port).
bool ReportsNoPort(const fs::path& ttyDir) {
    std::ifstream type(ttyDir / "type");
    int value = -1;
    // A missing or unreadable `type` gives false, which keeps devices without that file in the
    // list.
    return type && (type >> value) && value == 0;
}

}  // namespace

std::vector<PortEntry> ListSerialPorts(const std::string& sysClassTty, const std::string& devDir,
                                       const std::string& byIdDir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sysClassTty, ec)) {
        std::error_code linkError;
        if (!fs::exists(entry.path() / "device", linkError)) continue;
        if (ReportsNoPort(entry.path())) continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    // by-id names are links to ../../NAME; map each device's real path to them.
    std::map<std::string, std::vector<std::string>> aliases;
    for (const auto& link : fs::directory_iterator(byIdDir, ec)) {
        std::error_code resolveError;
        // A dangling link fails to resolve and is skipped.
        const fs::path target = fs::canonical(link.path(), resolveError);
        if (!resolveError) aliases[target.filename().string()].push_back(link.path().string());
    }

    std::vector<PortEntry> ports;
    for (const std::string& name : names) {
        PortEntry port{(fs::path(devDir) / name).string(), {}};
        if (auto it = aliases.find(name); it != aliases.end()) {
            port.aliases = it->second;
            std::sort(port.aliases.begin(), port.aliases.end());
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string FormatPortList(const std::vector<PortEntry>& ports) {
    std::string out;
    for (const PortEntry& port : ports) {
        out += port.path;
        for (const std::string& alias : port.aliases) out += '\t' + alias;
        out += '\n';
    }
    return out;
}
