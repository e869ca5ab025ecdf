// The port monitor's timing knob for tests: the fixed 5000 ms that Close waits
// for the watcher before it hands it to the reaper, shortened so that a test
// can leave a watcher behind at once. The product never changes it. Not
// installed.
#pragma once

#include <atomic>

#include "platform/Win32Internal.h"

namespace comm32_internal {

std::atomic<DWORD>& PortMonitorStopWaitMs();

}  // namespace comm32_internal
