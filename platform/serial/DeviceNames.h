// How CreateFileA turns a device name into a path.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "COMn" and "\\.\COMn" (any case, n from 1) name /dev/ttyS(n-1); every other
// name passes through unchanged.
std::string devicePath(std::string_view name);

}  // namespace platform
