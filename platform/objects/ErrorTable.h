// The platform's error codes: the one place that maps POSIX errno values to
// them and that holds their English texts.
#pragma once

#include "platform/Win32Internal.h"

namespace platform {

// Maps an errno value; a value that means nothing here maps to ERROR_GEN_FAILURE.
DWORD errnoToError(int errnoValue);

// Sets the calling thread's last error from errno and returns the code.
DWORD setLastErrorFromErrno();

// The English text of a code, ending in CR LF, or null when there is none.
const char* errorText(DWORD code);

}  // namespace platform
