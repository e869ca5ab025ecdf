// The one-line text that reports a device's line-error flags, as it reaches
// the owner among the received data.
#pragma once

#include <string>

#include "platform/Win32Internal.h"

// "Comm Event: " + the words for the flags + ", EvtMask = " + the flags in
// unsigned decimal. The words come in a fixed order (frame, overrun, parity,
// anything else), joined by " and "; "NULL Error" stands alone for 0. At most
// 100 characters.
std::string LineErrorReport(DWORD errorFlags);
