// Trace texts shared by both worker threads.
#pragma once

// The fixed line for a device call that fails with ERROR_INVALID_HANDLE,
// written instead of the system's text for that code.
inline constexpr char kInvalidHandleLine[] =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";
