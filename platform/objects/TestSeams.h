// Test-only faults of the platform's object calls, for failures that a test
// cannot otherwise bring about (an event or a thread the system refuses).
// A test arms a fault on its own thread; the next call of that kind made on
// that thread, after `skip` that succeed, fails with the chosen error and
// makes nothing. Other threads never see it. The product never arms one.
#pragma once

#include "platform/Win32Internal.h"

namespace platform::testseams {

enum class Call { CreateEvent, CreateThread };

// Arms one failure of `call` on the calling thread, replacing one armed before.
void FailNextCall(Call call, DWORD error, unsigned skip = 0);
// Disarms every fault of the calling thread.
void ClearFaults();

// For the platform's calls: true when this call is to fail; the error is set.
bool TakeFault(Call call);

}  // namespace platform::testseams
