// A serial device's operations: starting, completing and cancelling
// overlapped reads, writes and comm-event waits, and the line settings.
#include "platform/serial/SerialDevice.h"

#include <sys/epoll.h>

#include <cstring>
#include <utility>

#include "platform/objects/ErrorTable.h"

namespace platform {
namespace {

BOOL failWith(DWORD code, LPDWORD count = nullptr) {
    if (count) *count = 0;
    SetLastError(code);
    return FALSE;
}

// The record's event, kept alive while the operation runs. False (with
// ERROR_INVALID_HANDLE) when the record names something that is not an event.
bool eventOf(OVERLAPPED* record, std::shared_ptr<Event>& event) {
    if (!record->hEvent) return true;
    event = lookupEvent(record->hEvent);
    return event != nullptr;
}

}  // namespace

std::shared_ptr<SerialDevice> SerialDevice::start(std::unique_ptr<SerialBackend> backend,
                                                  bool overlapped) {
    auto device = std::make_shared<SerialDevice>(std::move(backend), overlapped);
    if (!launch(device)) return nullptr;
    return device;
}

bool SerialDevice::launch(const std::shared_ptr<SerialDevice>& device) {
    {
        MutexLock lock(device->mu_);
        if (!device->set_.open()) return false;
    }
    // Without the lock: a backend may report at once (the simulated device's
    // faults in force), which takes it. No other thread knows the device yet.
    device->backendUnlocked().attach(device);
    try {
        // The engine uses the raw pointer: onClose (or the destructor) joins it
        // before the device goes.
        device->engine_ = std::thread([raw = device.get()] { raw->engineLoop(); });
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    registerIoObject(device);
    return true;
}

SerialDevice::SerialDevice(std::unique_ptr<SerialBackend> backend, bool overlapped)
    : backend_(std::move(backend)), overlapped_(overlapped) {}

SerialDevice::~SerialDevice() {
    if (engine_.joinable()) {
        {
            MutexLock lock(mu_);
            stopping_ = true;
            wakeLocked();
        }
        engine_.join();
    }
}

void SerialDevice::onClose() {
    {
        MutexLock lock(mu_);
        if (closed_) return;
        closed_ = true;
        endAllLocked(ERROR_OPERATION_ABORTED);
        stopping_ = true;
        wakeLocked();
    }
    if (engine_.joinable()) engine_.join();
    // Its thread reports under mu_: stopped with mu_ released. No other call
    // reaches the backend now that the device is closed, once a call still
    // running without mu_ has seen the cancel and returned.
    backendUnlocked().stopWatchingModemLines();
    UniqueMutexLock lock(mu_);
    cancelUnlocked_.store(true);
    // It sees the cancel within milliseconds; one already in the driver's own
    // wait for the output (bytes queued after the drain was seen) is freed by
    // dropping that output, which the close would drop anyway.
    const auto noneLeft = [this] {
        mu_.assertHeld();  // the predicate runs under the waiting lock
        return unlockedCalls_ == 0;
    };
    if (!lock.waitFor(ops_.ended(), std::chrono::milliseconds(100), noneLeft)) {
        backend_->purge(false, true);
        lock.wait(ops_.ended(), noneLeft);
    }
    backend_.reset();  // closes the descriptor and releases the exclusive lock
}

DWORD SerialDevice::fileType() {
    MutexLock lock(mu_);
    if (closed_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return backend_->fileType();
}

// ---- starting operations ---------------------------------------------------

BOOL SerialDevice::read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) {
    return submit(operation(OpType::Read, record, count, static_cast<uint8_t*>(buffer), size),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL SerialDevice::write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) {
    // The bytes are only ever read from.
    auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    return submit(operation(OpType::Write, record, count, bytes, size),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL SerialDevice::waitCommEvent(LPDWORD eventMask, LPOVERLAPPED record) {
    return submit(operation(OpType::Wait, record, eventMask),
                  [this](Op op) { return start(std::move(op)); });
}

BOOL SerialDevice::refuse(const Op& op, DWORD error) {
    // A wait's mask is left alone; a read's or write's count says 0.
    return failWith(error, op.type == OpType::Wait ? nullptr : op.count);
}

DWORD SerialDevice::admitLocked() {
    if (closed_) return ERROR_INVALID_HANDLE;
    return goneError_;
}

BOOL SerialDevice::start(Op op) {
    // The record's event first, then (under the lock) the device.
    if (!eventOf(op.record, op.event)) return refuse(op, ERROR_INVALID_HANDLE);
    MutexLock lock(mu_);
    if (const DWORD error = admitLocked()) return refuse(op, error);
    const Request request = op.type == OpType::Read    ? Request::Read
                            : op.type == OpType::Write ? Request::Write
                                                       : Request::WaitCommEvent;
    const Answer answer = backend_->answer(request);
    if (answer.kind == Answer::Kind::Take) return startLocked(op);
    return startAnsweredLocked(op, answer);
}

BOOL SerialDevice::startAnsweredLocked(Op& op, const Answer& answer) {
    switch (answer.kind) {
        case Answer::Kind::Refuse:
            return refuse(op, answer.code);
        case Answer::Kind::Fail:
            if (op.type == OpType::Wait && ops_.wait()) return refuse(op, ERROR_INVALID_PARAMETER);
            OperationQueue::pend(op);
            ops_.complete(op, answer.code, 0);
            return failWith(ERROR_IO_PENDING);
        case Answer::Kind::Hold:
            if (op.type != OpType::Write) break;
            // Not offered to the line at the call: it stays pending in line.
            op.held = true;
            return leavePendingLocked(ops_.writes(), std::move(op));
        case Answer::Kind::Take:
            break;
    }
    return startLocked(op);
}

BOOL SerialDevice::startLocked(Op& op) {
    switch (op.type) {
        case OpType::Read:
            return startReadLocked(op);
        case OpType::Write:
            return startWriteLocked(op);
        case OpType::Wait:
            break;
    }
    return startWaitLocked(op);
}

BOOL SerialDevice::startReadLocked(Op& op) {
    op.plan = ReadPlan(timeouts_, op.size, [] { return Clock::now(); });
    if (ops_.reads().empty()) {
        const DWORD error = gatherLocked(op);
        if (error != ERROR_SUCCESS) return transferFailedLocked(op, error);
        if (op.plan.completesAtCall(op.done)) return completeAtCallLocked(op, op.done);
    }
    return leavePendingLocked(ops_.reads(), std::move(op));
}

BOOL SerialDevice::startWriteLocked(Op& op) {
    if (ops_.writes().empty()) {
        const DWORD error = pushOutLocked(op);
        if (error != ERROR_SUCCESS) return transferFailedLocked(op, error);
        // Whatever the device took completes the call; the caller writes the rest.
        if (op.done > 0 || op.size == 0) return completeAtCallLocked(op, op.done);
    }
    return leavePendingLocked(ops_.writes(), std::move(op));
}

BOOL SerialDevice::startWaitLocked(Op& op) {
    if (ops_.wait()) return failWith(ERROR_INVALID_PARAMETER);  // one wait at a time
    if (const std::optional<DWORD> events = ops_.takeKeptEvent()) {
        return completeAtCallLocked(op, *events);
    }
    OperationQueue::pend(op);
    ops_.wait() = std::move(op);
    return failWith(ERROR_IO_PENDING);
}

// ---- moving bytes ----------------------------------------------------------

DWORD SerialDevice::gatherLocked(Op& op) {
    while (op.done < op.size) {
        const Transfer t = backend_->read(op.data + op.done, op.size - op.done);
        readNewsLocked(t);
        op.done += t.count;
        if (t.count > 0) op.lastByte = Clock::now();
        if (t.gone) goneError_ = t.error ? t.error : kDeviceGoneError;
        if (t.error || t.gone) return t.error ? t.error : kDeviceGoneError;
        if (t.wouldBlock) break;
    }
    return ERROR_SUCCESS;
}

DWORD SerialDevice::pushOutLocked(Op& op) {
    while (op.done < op.size) {
        const Transfer t = backend_->write(op.data + op.done, op.size - op.done);
        op.done += t.count;
        if (t.gone) goneError_ = t.error ? t.error : kDeviceGoneError;
        if (t.error || t.gone) return t.error ? t.error : kDeviceGoneError;
        if (t.wouldBlock) break;
    }
    return ERROR_SUCCESS;
}

// ---- completing ------------------------------------------------------------

BOOL SerialDevice::completeAtCallLocked(Op& op, size_t count) {
    ops_.complete(op, ERROR_SUCCESS, count);
    return TRUE;
}

BOOL SerialDevice::transferFailedLocked(Op& op, DWORD error) {
    // A device that went away stays gone: everything else pending ends too.
    const BOOL result = op.done > 0 ? completeAtCallLocked(op, op.done) : refuse(op, error);
    if (goneError_) endAllLocked(goneError_);
    return result;
}

BOOL SerialDevice::leavePendingLocked(std::list<Op>& queue, Op op) {
    OperationQueue::pend(op);
    queue.push_back(std::move(op));
    // The engine needs waking only for a time limit of its own to run: a read
    // now first in line with a total time-out. Bytes and room reach it through
    // the engine's set, which this thread has just changed.
    const std::list<Op>& reads = ops_.reads();
    const bool timed = &queue == &reads && reads.size() == 1 &&
                       reads.front().plan.due(reads.front().done, reads.front().lastByte);
    if (!updateSetLocked() || timed) wakeLocked();
    return failWith(ERROR_IO_PENDING);
}

void SerialDevice::endAllLocked(DWORD error) {
    ops_.endAll(error);
    endModemWaitersLocked(closed_ ? ERROR_INVALID_HANDLE : error);
    wakeLocked();
}

void SerialDevice::goneLocked(DWORD error) {
    goneError_ = error;
    endAllLocked(error);
}

bool SerialDevice::updateSetLocked() {
    const bool want = !ops_.empty() && !goneError_ && !closed_ && backend_;
    uint32_t events = 0;
    if (!ops_.reads().empty()) events |= EPOLLIN;
    if (!ops_.writes().empty() && !writesHeldLocked()) events |= EPOLLOUT;
    return set_.update(backend_ ? backend_->pollFd() : -1, want, events);
}

void SerialDevice::waitRecord(OVERLAPPED* record) {
    UniqueMutexLock lock(mu_);
    lock.wait(ops_.ended(), [&] { return recordStatus(record) != kRecordPending; });
}

// ---- cancelling ------------------------------------------------------------

void SerialDevice::cancelOperationsOf(DWORD threadId) {
    MutexLock lock(mu_);
    if (ops_.endThread(threadId)) wakeLocked();
}

BOOL SerialDevice::cancelIo() {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    if (ops_.endThread(GetCurrentThreadId())) wakeLocked();
    return TRUE;
}

BOOL SerialDevice::purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    if (flags & PURGE_TXABORT) ops_.endQueue(ops_.writes(), ERROR_OPERATION_ABORTED);
    if (flags & PURGE_RXABORT) ops_.endQueue(ops_.reads(), ERROR_OPERATION_ABORTED);
    wakeLocked();
    const bool receive = (flags & PURGE_RXCLEAR) != 0;
    const bool transmit = (flags & PURGE_TXCLEAR) != 0;
    if ((receive || transmit) && !goneError_) {
        const DWORD error = backend_->purge(receive, transmit);
        if (error != ERROR_SUCCESS) return failWith(error);
    }
    return TRUE;
}

BOOL SerialDevice::flush() {
    // The transmit queue drains by itself; waiting for it could block without
    // limit on a peer that never reads, and no caller needs it.
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

// ---- comm events and line errors ------------------------------------------

BOOL SerialDevice::setCommMask(DWORD mask) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    // A modem-line event is asked for only of a device that has the lines.
    if (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) {
        if (const DWORD error = watchModemLinesLocked()) return failWith(error);
    }
    mask_ = mask;
    ops_.maskChanged(mask);
    return TRUE;
}

BOOL SerialDevice::getCommMask(LPDWORD mask) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    *mask = mask_;
    return TRUE;
}

void SerialDevice::lineErrorsLocked(DWORD errors) {
    errors_ |= errors;
    DWORD events = 0;
    if (mask_ & EV_ERR) events |= EV_ERR;
    if ((mask_ & EV_BREAK) && (errors & CE_BREAK)) events |= EV_BREAK;
    if (events) ops_.signalEvent(events);
}

void SerialDevice::readNewsLocked(const Transfer& t) {
    if (t.lineErrors) lineErrorsLocked(t.lineErrors);
    if (t.modemChanges) modemChangeLocked(t.modemChanges);
    // Output paused or resumed: the writes leave or rejoin the watch.
    if (t.flowChanged && !updateSetLocked()) wakeLocked();
}

void SerialDevice::takeBufferedLocked() {
    if (closed_ || goneError_ || !backend_->hasBuffered()) return;
    if (!ops_.reads().empty()) serviceReadsLocked();
    updateSetLocked();
    wakeLocked();  // the first read's time limit may have begun
}

void SerialDevice::reportLineErrors(DWORD errors) {
    MutexLock lock(mu_);
    if (closed_) return;
    lineErrorsLocked(errors);
}

void SerialDevice::reportCommEvent(DWORD eventMask) {
    MutexLock lock(mu_);
    if (closed_) return;
    ops_.signalEvent(eventMask);
}

void SerialDevice::reportFailures() {
    MutexLock lock(mu_);
    if (closed_ || !backend_) return;
    bool ended = false;
    for (auto [queue, request] :
         {std::pair{&ops_.reads(), Request::Read}, std::pair{&ops_.writes(), Request::Write}}) {
        if (queue->empty()) continue;
        if (const DWORD code = backend_->pendingFailure(request)) {
            ops_.completeFirst(*queue, code, 0);
            ended = true;
        }
    }
    if (ops_.wait()) {
        if (const DWORD code = backend_->pendingFailure(Request::WaitCommEvent)) {
            ops_.complete(*ops_.wait(), code, 0);
            ops_.wait().reset();
        }
    }
    // The engine looks again at what is pending, and at the writes a failed
    // held write kept waiting.
    if (ended) wakeLocked();
}

BOOL SerialDevice::clearCommError(LPDWORD errors, LPCOMSTAT status) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    // Refused by the hardware: the flags stay for the next call.
    const Answer answer = backend_->answer(Request::ClearCommError);
    if (answer.kind != Answer::Kind::Take) return failWith(answer.code);
    if (errors) *errors = errors_;
    errors_ = 0;
    if (status) {
        std::memset(status, 0, sizeof *status);
        DWORD in = 0;
        DWORD out = 0;
        if (!goneError_ && backend_->queueSizes(in, out) == ERROR_SUCCESS) {
            status->cbInQue = in;
            status->cbOutQue = out;
        }
    }
    return TRUE;
}

// ---- settings --------------------------------------------------------------

BOOL SerialDevice::getState(LPDCB dcb) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    DCB state{};
    const DWORD error = backend_->getState(state);
    if (error != ERROR_SUCCESS) return failWith(error);
    state.DCBlength = sizeof(DCB);
    *dcb = state;
    return TRUE;
}

BOOL SerialDevice::setState(const DCB& dcb) {
    // A zero speed would hang up a Linux line: it never reaches the driver.
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 ||
        dcb.StopBits > TWOSTOPBITS) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    const DWORD error = backend_->setState(dcb);
    takeBufferedLocked();
    if (error != ERROR_SUCCESS) return failWith(error);
    return TRUE;
}

BOOL SerialDevice::getTimeouts(LPCOMMTIMEOUTS timeouts) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    *timeouts = timeouts_;
    return TRUE;
}

BOOL SerialDevice::setTimeouts(const COMMTIMEOUTS& timeouts) {
    MutexLock lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    timeouts_ = timeouts;  // applies to reads started from now on
    return TRUE;
}

}  // namespace platform
