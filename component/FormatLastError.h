// System texts for error codes.
#pragma once

#include "platform/Win32Internal.h"

// English text of a system error code. Without a buffer (null) the result is a
// LocalAlloc block that the caller frees with LocalFree; with a buffer it is
// that buffer. Null means nothing to free.
char* FormatLastError(DWORD code, char* buffer, DWORD size);
