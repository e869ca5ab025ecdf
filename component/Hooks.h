// The component's timing knobs for tests: its fixed limits, shortened so that
// a test of a time-out does not wait 5 s (or lengthened where a test must
// not time out). The product never changes them. Faults of the system itself
// (an event or a thread that cannot be created, a thread that starts late)
// are the platform's and the class library's test seams, not the component's.
//
// Also read access to a component's private state for tests, which the
// component's public header does not name.
#pragma once

#include <atomic>
#include <memory>

#include "component/Comm32.h"
#include "component/NotifyGate.h"
#include "component/WorkerThreads.h"
#include "platform/Win32Internal.h"

namespace comm32_internal {

struct Hooks {
    std::atomic<DWORD> CloseWaitMs{5000};  // ClosePort's wait for each worker thread
    std::atomic<DWORD> WriteWaitMs{5000};  // the write thread's wait on a pending write
    // OpenPort's wait for the write thread's message queue to exist.
    std::atomic<DWORD> QueueReadyWaitMs{5000};
};

Hooks& TestHooks();

// What tests may look at inside a component.
struct TestAccess {
    static HANDLE CommHandle(const TComm32& c);
    static HANDLE CloseEvent(const TComm32& c);
    static HWND NotifyWindow(const TComm32& c);
    static std::shared_ptr<TNotifyGate> NotifyGate(const TComm32& c);
    static TReadThread* ReadThread(const TComm32& c);
    static TWriteThread* WriteThread(const TComm32& c);
};

}  // namespace comm32_internal
