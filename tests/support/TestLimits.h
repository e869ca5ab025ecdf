// Limits for waits in tests: generous, and longer still under sanitizers,
// which slow everything down. A wait that reaches its limit is a failure, so
// the limit only bounds how long a broken build takes to say so.
//
// Every wait in the tests takes its limit from here: kLimit (kLimitMs) for
// "this must happen", Limit(ms) for a wait with a length of its own. Helpers
// that take a limit take it already scaled and do not scale it again.
#pragma once

#include <type_traits>

#include "platform/Win32Internal.h"
#include "support/WaitLimits.h"

// The limits in milliseconds are the DWORDs the component's waits take.
static_assert(std::is_same_v<DWORD, std::uint32_t>);
