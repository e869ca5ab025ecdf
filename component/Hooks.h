// Internal adjustments for tests: the component's fixed limits, shortened so
// that a test of a time-out does not wait 5 s, a hook that can stall a worker
// thread, and read access to the component's private state. Not part of the
// public interface; the product never sets them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "component/Comm32.h"
#include "component/OwnerPost.h"
#include "platform/Win32.h"

namespace comm32_internal {

struct Hooks {
    std::atomic<DWORD> CloseWaitMs{5000};  // ClosePort's wait for each worker thread
    std::atomic<DWORD> WriteWaitMs{5000};  // the write thread's wait on a pending write
    // OpenPort's wait for the write thread's message queue to exist.
    std::atomic<DWORD> QueueReadyWaitMs{5000};
    // Runs at the start of each worker thread's run body with "read" or
    // "write"; a test may block here, with a limit, to stand for a thread that
    // starts late or does not end in time.
    // Set it only while no port is open.
    std::function<void(const char* thread)> OnThreadStart;
    // Runs in OpenPort right before each worker thread object is created,
    // with "read" or "write"; a test may raise here to stand for a thread
    // that cannot be created. Set it only while no port is open.
    std::function<void(const char* thread)> OnCreateThread;
    // When set, OpenPort behaves as if its close event could not be created
    // (the system gives no other way to make that happen).
    std::atomic<bool> FailCloseEvent{false};
};

Hooks& TestHooks();

// What tests may look at inside a component.
struct TestAccess {
    static HANDLE CommHandle(const TComm32& c) { return c.FCommHandle; }
    static HANDLE CloseEvent(const TComm32& c) { return c.FCloseEvent; }
    static HWND NotifyWindow(const TComm32& c) { return c.FNotifyWindow; }
    static std::shared_ptr<TNotifyGate> NotifyGate(const TComm32& c) { return c.FNotifyGate; }
    static TReadThread* ReadThread(const TComm32& c) { return c.FReadThread; }
    static TWriteThread* WriteThread(const TComm32& c) { return c.FWriteThread; }
};

}  // namespace comm32_internal
