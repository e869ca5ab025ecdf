// Device names: the serial ports' usual names on Linux paths.
#include "platform/serial/DeviceNames.h"

#include <cctype>

#include "platform/Win32Internal.h"

namespace platform {

std::string devicePath(std::string_view name) {
    std::string_view rest = name;
    if (rest.starts_with("\\\\.\\")) rest.remove_prefix(4);
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    // Up to five digits: far more ports than any machine has, and no overflow.
    if (rest.size() < 4 || rest.size() > 8 || upper(rest[0]) != 'C' || upper(rest[1]) != 'O' ||
        upper(rest[2]) != 'M') {
        return std::string(name);
    }
    unsigned number = 0;
    for (char c : rest.substr(3)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::string(name);
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0) return std::string(name);
    return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace platform

DWORD GetDevicePathA(LPCSTR name, LPSTR path, DWORD size) {
    if (!name || (size > 0 && !path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string found = platform::devicePath(name);
    if (found.size() >= size) return static_cast<DWORD>(found.size() + 1);
    found.copy(path, found.size());
    path[found.size()] = '\0';
    return static_cast<DWORD>(found.size());
}
