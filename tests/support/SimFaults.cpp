// The simulated device's faults, in front of the platform's serial device.
#include "support/SimFaults.h"

#include <utility>

namespace testsupport {

BOOL FaultyDevice::read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) {
    return submit(operation(OpType::Read, record, count, static_cast<uint8_t*>(buffer), size),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL FaultyDevice::write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) {
    auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    return submit(operation(OpType::Write, record, count, bytes, size),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL FaultyDevice::waitCommEvent(LPDWORD eventMask, LPOVERLAPPED record) {
    return submit(operation(OpType::Wait, record, eventMask),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL FaultyDevice::start(Op op) {
    std::unique_lock<std::mutex> lock;
    if (const DWORD error = admit(op, lock)) return refuse(op, error);
    const SerialCall call = op.type == OpType::Read    ? SerialCall::ReadFile
                            : op.type == OpType::Write ? SerialCall::WriteFile
                                                       : SerialCall::WaitCommEvent;
    const CallFault fault = takeLocked(call);
    switch (fault.mode) {
        case CallFault::Mode::AtCall:
            return refuse(op, fault.code);
        case CallFault::Mode::OnCompletion:
            if (op.type == OpType::Wait && wait_) return refuse(op, ERROR_INVALID_PARAMETER);
            pendLocked(op);
            completeLocked(op, fault.code, 0);
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        case CallFault::Mode::Hold:
        case CallFault::Mode::None:
            break;
    }
    const bool hold = fault.mode == CallFault::Mode::Hold;
    if (op.type == OpType::Write && (hold || !parked_.empty())) {
        pendLocked(op);
        parked_.push_back(Parked{std::move(op), hold});
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return startLocked(op);
}

CallFault FaultyDevice::takeLocked(SerialCall call) {
    auto& waiting = faults_[static_cast<size_t>(call)];
    if (waiting.empty()) return {};
    const CallFault fault = waiting.front();
    waiting.pop_front();
    return fault;
}

void FaultyDevice::injectFault(SerialCall call, CallFault fault) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (fault.mode == CallFault::Mode::OnCompletion) {
        if (call == SerialCall::ReadFile && !reads_.empty()) {
            failPendingLocked(reads_, reads_.begin(), fault.code);
            wakeLocked();
            return;
        }
        if (call == SerialCall::WriteFile && !writes_.empty()) {
            failPendingLocked(writes_, writes_.begin(), fault.code);
            wakeLocked();
            return;
        }
        if (call == SerialCall::WriteFile && !parked_.empty()) {
            endParkedLocked(
                [first = true](const Parked&) mutable { return std::exchange(first, false); },
                fault.code);
            return;
        }
        if (call == SerialCall::WaitCommEvent && wait_) {
            completeLocked(*wait_, fault.code, 0);
            wait_.reset();
            return;
        }
    }
    faults_[static_cast<size_t>(call)].push_back(fault);
}

BOOL FaultyDevice::clearCommError(LPDWORD errors, LPCOMSTAT status) {
    {
        std::lock_guard lock(mu_);
        if (!closed_) {
            const CallFault fault = takeLocked(SerialCall::ClearCommError);
            if (fault.mode != CallFault::Mode::None) {
                SetLastError(fault.code);
                return FALSE;
            }
        }
    }
    return SerialDevice::clearCommError(errors, status);
}

template <class Which>
void FaultyDevice::endParkedLocked(Which&& which, DWORD error) {
    for (auto it = parked_.begin(); it != parked_.end();) {
        if (!which(*it)) {
            ++it;
            continue;
        }
        completeLocked(it->op, error, 0);
        it = parked_.erase(it);
    }
    releaseParkedLocked();
}

void FaultyDevice::releaseParkedLocked() {
    bool released = false;
    while (!parked_.empty() && !parked_.front().held) {
        writes_.push_back(std::move(parked_.front().op));
        parked_.pop_front();
        released = true;
    }
    if (released) wakeLocked();
}

BOOL FaultyDevice::purge(DWORD flags) {
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if ((flags & PURGE_TXABORT) && !(flags & ~kKnown)) {
        std::lock_guard lock(mu_);
        if (!closed_) endParkedLocked([](const Parked&) { return true; }, ERROR_OPERATION_ABORTED);
    }
    return SerialDevice::purge(flags);
}

BOOL FaultyDevice::cancelIo() {
    {
        std::lock_guard lock(mu_);
        const DWORD thread = GetCurrentThreadId();
        if (!closed_) {
            endParkedLocked([thread](const Parked& p) { return p.op.thread == thread; },
                            ERROR_OPERATION_ABORTED);
        }
    }
    return SerialDevice::cancelIo();
}

void FaultyDevice::cancelOperationsOf(DWORD threadId) {
    {
        std::lock_guard lock(mu_);
        endParkedLocked([threadId](const Parked& p) { return p.op.thread == threadId; },
                        ERROR_OPERATION_ABORTED);
    }
    SerialDevice::cancelOperationsOf(threadId);
}

void FaultyDevice::onClose() {
    SerialDevice::onClose();
    std::lock_guard lock(mu_);
    endParkedLocked([](const Parked&) { return true; }, ERROR_OPERATION_ABORTED);
}

}  // namespace testsupport
