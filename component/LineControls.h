// What OpenPort and the line-control calls share. Not installed.
#pragma once

#include <optional>

#include "component/Comm32.h"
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

// Puts the flow control asked for (none: as the device has it) into `dcb`.
void AskFlowControl(DCB& dcb, const std::optional<TComm32::TFlowControl>& flow);

// Sets `dcb` with the parity asked for (none: as `dcb` has it). A device
// that refuses or drops it is set without it, with the trace line
// `SetParity skipped: ` and ERROR_NOT_SUPPORTED's text; a setting refused
// without it too is left as it was. False, with the last error set, when
// the device refused the setting it was left with.
bool SetStateWithParity(HANDLE device, DCB dcb, const std::optional<TComm32::TParity>& parity);

// Makes the device follow its modem lines from now on, so that every change
// after OpenPort returns reaches the modem thread, however late it starts;
// false when the device has no modem lines.
bool FollowModemLines(HANDLE device, HANDLE closeEvent);

}  // namespace comm32_internal
