// What OpenPort and the line-control calls share. Not installed.
#pragma once

#include <optional>

#include "platform/Win32Internal.h"

namespace comm32_internal {

// Raises ECommsError: `operation`, then the system's text for the last error.
[[noreturn]] void RaiseLineFailure(const char* operation);

// Sets a modem line with `on` or `off` (SETDTR/CLRDTR, SETRTS/CLRRTS) when a
// value was asked for; raises as RaiseLineFailure when the device refuses.
void ApplyLine(HANDLE device, const std::optional<bool>& value, DWORD on, DWORD off,
               const char* operation);

// As ApplyLine, for a value kept until OpenPort: a device without the line
// (a pseudo-terminal, a virtual port) skips it with a trace line, `operation`
// and the reason, and the opening goes on; any other refusal raises.
void ApplyAskedLine(HANDLE device, const std::optional<bool>& value, DWORD on, DWORD off,
                    const char* operation);

// Makes the device follow its modem lines from now on, so that every change
// after OpenPort returns reaches the modem thread, however late it starts;
// false when the device has no modem lines.
bool FollowModemLines(HANDLE device, HANDLE closeEvent);

}  // namespace comm32_internal
