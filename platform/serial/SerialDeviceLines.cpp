// A serial device's line controls: DTR, RTS and the break state, the modem
// lines' states, their changes (as comm events and to waiting threads), and
// the driver's low-latency mode.
#include <algorithm>
#include <chrono>

#include "platform/objects/KernelObject.h"
#include "platform/serial/SerialDevice.h"

namespace platform {
namespace {

// The comm events of the modem lines that changed.
DWORD eventsOf(DWORD changedLines) {
    DWORD events = 0;
    if (changedLines & MS_CTS_ON) events |= EV_CTS;
    if (changedLines & MS_DSR_ON) events |= EV_DSR;
    if (changedLines & MS_RLSD_ON) events |= EV_RLSD;
    if (changedLines & MS_RING_ON) events |= EV_RING;
    return events;
}

constexpr DWORD kAllLines = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;

// How long the output queued before a break may stand still before the break
// is given up: a far side that holds it back (XOFF, CTS low) would otherwise
// hold the caller for as long as it likes.
constexpr std::chrono::milliseconds kBreakStall{1000};

BOOL failWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

template <class Call>
DWORD SerialDevice::callUnlocked(Call call) {
    {
        MutexLock lock(mu_);
        if (closed_) return ERROR_INVALID_HANDLE;
        if (goneError_) return goneError_;
        ++unlockedCalls_;
    }
    const DWORD error = call(backendUnlocked());
    MutexLock lock(mu_);
    if (--unlockedCalls_ == 0) ops_.ended().notify_all();
    takeBufferedLocked();  // what came while it waited for an answer
    return error;
}

BOOL SerialDevice::lineControl(DWORD function) {
    switch (function) {
        case SETRTS:
        case CLRRTS:
        case SETDTR:
        case CLRDTR:
        case SETBREAK:
        case CLRBREAK:
            break;
        default:
            return failWith(ERROR_INVALID_PARAMETER);
    }
    if (function == SETBREAK) return startBreak();
    const DWORD error =
        callUnlocked([function](SerialBackend& backend) { return backend.lineControl(function); });
    if (error) return failWith(error);
    return TRUE;
}

BOOL SerialDevice::startBreak() {
    // The device's lock stays free while the output drains: reads, writes,
    // the engine and a close go on meanwhile, and the close waits for this
    // call (cancelling it) before the backend goes.
    const DWORD error = callUnlocked([this](SerialBackend& backend) {
        return backend.startBreak(kBreakStall, cancelUnlocked_);
    });
    if (error) return failWith(error);
    return TRUE;
}

BOOL SerialDevice::modemStatus(LPDWORD status) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    if (goneError_) return failWith(goneError_);
    DWORD lines = 0;
    if (const DWORD error = backend_->modemStatus(lines)) return failWith(error);
    *status = lines;
    return TRUE;
}

BOOL SerialDevice::setLowLatency(bool on) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    if (goneError_) return failWith(goneError_);
    if (const DWORD error = backend_->setLowLatency(on)) return failWith(error);
    return TRUE;
}

DWORD SerialDevice::watchModemLinesLocked() {
    if (watchingModem_) return ERROR_SUCCESS;
    if (const DWORD error = backend_->watchModemLines()) return error;
    watchingModem_ = true;
    return ERROR_SUCCESS;
}

DWORD SerialDevice::waitModemChange(DWORD lines, HANDLE stopEvent, DWORD milliseconds,
                                    LPDWORD status) {
    if ((lines & ~kAllLines) || lines == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto stop = lookupEvent(stopEvent);
    if (!stop) return WAIT_FAILED;
    const auto failed = [](DWORD error) {
        SetLastError(error);
        return WAIT_FAILED;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    ModemWaiter waiter{std::make_shared<Event>(true, false)};
    UniqueMutexLock lock(mu_);
    for (;;) {
        DWORD error = waiter.error ? waiter.error : closed_ ? ERROR_INVALID_HANDLE : goneError_;
        if (!error) error = watchModemLinesLocked();
        if (error) return failed(error);
        if (modemChanges_ & lines) {
            modemChanges_ &= ~lines;
            DWORD now = 0;
            if (const DWORD refused = backend_->modemStatus(now)) return failed(refused);
            *status = now;
            return WAIT_OBJECT_0 + 1;
        }
        DWORD limit = milliseconds;
        if (milliseconds != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            limit = static_cast<DWORD>(std::max<int64_t>(left.count(), 0));
        }
        waiter.event->reset();
        modemWaiters_.push_back(&waiter);
        lock.unlock();
        const DWORD woken = waitAny({stop.get(), waiter.event.get()}, limit, nullptr);
        lock.lock();
        modemWaiters_.remove(&waiter);
        if (woken != WAIT_OBJECT_0 + 1) return woken;  // the stop, the limit, or a failed wait
    }
}

void SerialDevice::endModemWaitersLocked(DWORD error) {
    for (ModemWaiter* waiter : modemWaiters_) {
        waiter->error = error;
        waiter->event->set();
    }
}

void SerialDevice::reportModemChange(DWORD changedLines) {
    MutexLock lock(mu_);
    if (closed_) return;
    modemChangeLocked(changedLines);
}

void SerialDevice::modemChangeLocked(DWORD changedLines) {
    if (const DWORD events = eventsOf(changedLines) & mask_) ops_.signalEvent(events);
    modemChanges_ |= changedLines;
    for (ModemWaiter* waiter : modemWaiters_) waiter->event->set();
}

}  // namespace platform
