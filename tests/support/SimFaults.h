// Faults of calls on a simulated serial device: a kind of the platform's
// serial device that puts one-shot faults in front of ReadFile, WriteFile,
// WaitCommEvent and ClearCommError. Only the simulated device (SimDevice.cpp)
// makes one; the product's devices have no fault state and no check for one.
//
// Thread safety: every method may be called from any thread; the faults are
// kept under the device's own lock.
#pragma once

#include <deque>
#include <list>
#include <memory>

#include "platform/detail/SerialDevice.h"

namespace testsupport {

// The calls a fault can hit.
enum class SerialCall { ReadFile, WriteFile, WaitCommEvent, ClearCommError };

struct CallFault {
    enum class Mode {
        None,
        AtCall,        // the call fails with `code`
        OnCompletion,  // the pending call (or else the next) completes with `code`
        Hold,          // a write goes pending and stays so until purged, cancelled or closed
    };
    Mode mode = Mode::None;
    DWORD code = 0;
};

class FaultyDevice final : public platform::SerialDevice {
  public:
    using SerialDevice::SerialDevice;

    // One-shot. OnCompletion ends the operation of that kind that is pending
    // now; when none is, it and the other modes wait for the next call of
    // that kind (several wait in order). A call on a device that went away
    // fails with the device's code before any fault. Only writes are held.
    void injectFault(SerialCall call, CallFault fault);

    BOOL read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) override;
    BOOL write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) override;
    BOOL waitCommEvent(LPDWORD eventMask, LPOVERLAPPED record) override;
    BOOL clearCommError(LPDWORD errors, LPCOMSTAT status) override;
    // Held writes end as pending ones do.
    BOOL purge(DWORD flags) override;
    BOOL cancelIo() override;
    void cancelOperationsOf(DWORD threadId) override;
    void onClose() override;

  private:
    // A write kept from the device: the held one, and those that came after
    // it, which wait behind it in order.
    struct Parked {
        Op op;
        bool held;
    };

    // The way in for an operation a fault may hit: admitted as every other,
    // then failed, held, or started.
    BOOL start(Op op);
    CallFault takeLocked(SerialCall call);
    // Ends the held writes that `which` picks; those behind an ended held
    // write then go to the device in order.
    template <class Which>
    void endParkedLocked(Which&& which, DWORD error);
    void releaseParkedLocked();

    std::deque<CallFault> faults_[4];  // by SerialCall, waiting for their call
    std::list<Parked> parked_;
};

}  // namespace testsupport
