// Devices under names the platform does not know (the simulated device of the
// tests registers here; the product registers nothing).
#pragma once

#include <memory>

#include "platform/Win32Internal.h"
#include "platform/serial/SerialBackend.h"

namespace platform {

struct OpenRequest {
    const char* name;
    DWORD access;
    DWORD shareMode;
    bool overlapped;  // FILE_FLAG_OVERLAPPED was given
};

// Returns the backend of the device it knows under `request.name`, over
// which CreateFileA starts a serial device; null with *error 0 for a name it
// does not know, null with *error set when it knows the name but refuses
// (ERROR_ACCESS_DENIED for a device already open).
using DeviceOpener = std::unique_ptr<SerialBackend> (*)(const OpenRequest& request, DWORD* error);

// CreateFileA asks every opener, in the order added, before it looks for a path.
void addDeviceOpener(DeviceOpener opener);

}  // namespace platform
