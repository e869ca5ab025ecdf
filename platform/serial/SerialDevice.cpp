// A serial device's operations: starting, completing and cancelling
// overlapped reads, writes and comm-event waits, and the line settings.
#include "platform/serial/SerialDevice.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    device->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (device->wakeFd_ < 0) {
        setLastErrorFromErrno();
        return false;
    }
    device->epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (device->epollFd_ < 0) {
        setLastErrorFromErrno();
        return false;
    }
    device->backend_->attach(device);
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
            std::lock_guard lock(mu_);
            stopping_ = true;
            wakeLocked();
        }
        engine_.join();
    }
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SerialDevice::onClose() {
    {
        std::lock_guard lock(mu_);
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
    backend_->stopWatchingModemLines();
    std::unique_lock lock(mu_);
    cancelUnlocked_.store(true);
    // It sees the cancel within milliseconds; one already in the driver's own
    // wait for the output (bytes queued after the drain was seen) is freed by
    // dropping that output, which the close would drop anyway.
    if (!done_.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return unlockedCalls_ == 0; })) {
        backend_->purge(false, true);
        done_.wait(lock, [this] { return unlockedCalls_ == 0; });
    }
    backend_.reset();  // closes the descriptor and releases the exclusive lock
}

DWORD SerialDevice::fileType() {
    std::lock_guard lock(mu_);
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

DWORD SerialDevice::admit(Op& op, std::unique_lock<std::mutex>& lock) {
    if (!eventOf(op.record, op.event)) return ERROR_INVALID_HANDLE;
    lock = std::unique_lock(mu_);
    if (closed_) return ERROR_INVALID_HANDLE;
    return goneError_;
}

BOOL SerialDevice::start(Op op) {
    std::unique_lock<std::mutex> lock;
    if (const DWORD error = admit(op, lock)) return refuse(op, error);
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
            if (op.type == OpType::Wait && wait_) return refuse(op, ERROR_INVALID_PARAMETER);
            pendLocked(op);
            completeLocked(op, answer.code, 0);
            return failWith(ERROR_IO_PENDING);
        case Answer::Kind::Hold:
            if (op.type != OpType::Write) break;
            // Not offered to the line at the call: it stays pending in line.
            op.held = true;
            return leavePendingLocked(writes_, std::move(op));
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
    if (reads_.empty()) {
        const DWORD error = gatherLocked(op);
        if (error != ERROR_SUCCESS) return transferFailedLocked(op, error);
        if (op.plan.completesAtCall(op.done)) {
            return finishAtOnceLocked(op, ERROR_SUCCESS, op.done);
        }
    }
    return leavePendingLocked(reads_, std::move(op));
}

BOOL SerialDevice::startWriteLocked(Op& op) {
    if (writes_.empty()) {
        const DWORD error = pushOutLocked(op);
        if (error != ERROR_SUCCESS) return transferFailedLocked(op, error);
        // Whatever the device took completes the call; the caller writes the rest.
        if (op.done > 0 || op.size == 0) return finishAtOnceLocked(op, ERROR_SUCCESS, op.done);
    }
    return leavePendingLocked(writes_, std::move(op));
}

BOOL SerialDevice::startWaitLocked(Op& op) {
    if (wait_) return failWith(ERROR_INVALID_PARAMETER);  // one wait at a time
    if (queuedEvent_) {
        const DWORD events = *queuedEvent_;
        queuedEvent_.reset();
        return finishAtOnceLocked(op, ERROR_SUCCESS, events);
    }
    pendLocked(op);
    wait_ = std::move(op);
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

BOOL SerialDevice::finishAtOnceLocked(Op& op, DWORD error, size_t count) {
    if (error != ERROR_SUCCESS)
        return failWith(error, op.type == OpType::Wait ? nullptr : op.count);
    const auto value = static_cast<DWORD>(count);
    if (op.count) *op.count = value;
    finishRecord(op.record, ERROR_SUCCESS, op.type == OpType::Wait ? 0 : value);
    if (op.event) op.event->set();
    return TRUE;
}

BOOL SerialDevice::transferFailedLocked(Op& op, DWORD error) {
    // A device that went away stays gone: everything else pending ends too.
    const BOOL result =
        op.done > 0 ? finishAtOnceLocked(op, ERROR_SUCCESS, op.done) : failWith(error, op.count);
    if (goneError_) endAllLocked(goneError_);
    return result;
}

void SerialDevice::pendLocked(Op& op) {
    markRecordPending(op.record);
    if (op.event) op.event->reset();
    if (op.count) *op.count = 0;
}

BOOL SerialDevice::leavePendingLocked(std::list<Op>& queue, Op op) {
    pendLocked(op);
    queue.push_back(std::move(op));
    // The engine needs waking only for a time limit of its own to run: a read
    // now first in line with a total time-out. Bytes and room reach it through
    // the epoll set, which this thread has just changed.
    const bool timed = &queue == &reads_ && reads_.size() == 1 &&
                       reads_.front().plan.due(reads_.front().done, reads_.front().lastByte);
    if (!watchLocked() || timed) wakeLocked();
    return failWith(ERROR_IO_PENDING);
}

void SerialDevice::completeLocked(Op& op, DWORD error, size_t count) {
    const auto value = static_cast<DWORD>(count);
    // A comm-event wait writes its mask, as the caller reads it after the wait.
    // A read's or write's count is left alone, as on the original platform:
    // callers pass a local often enough, and get the count from
    // GetOverlappedResult.
    if (op.type == OpType::Wait && op.count) *op.count = value;
    finishRecord(op.record, error, op.type == OpType::Wait ? 0 : value);
    if (op.event) op.event->set();
    done_.notify_all();
}

void SerialDevice::failPendingLocked(std::list<Op>& queue, std::list<Op>::iterator op,
                                     DWORD error) {
    completeLocked(*op, error, 0);
    queue.erase(op);
}

void SerialDevice::endQueueLocked(std::list<Op>& queue, DWORD error) {
    for (Op& op : queue) completeLocked(op, error, op.done);
    queue.clear();
}

void SerialDevice::endAllLocked(DWORD error) {
    endQueueLocked(reads_, error);
    endQueueLocked(writes_, error);
    if (wait_) {
        completeLocked(*wait_, error, 0);
        wait_.reset();
    }
    endModemWaitersLocked(closed_ ? ERROR_INVALID_HANDLE : error);
    wakeLocked();
}

void SerialDevice::goneLocked(DWORD error) {
    goneError_ = error;
    endAllLocked(error);
}

void SerialDevice::wakeLocked() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool SerialDevice::watchLocked() {
    const bool pending = !reads_.empty() || !writes_.empty() || wait_.has_value();
    const bool want = pending && !goneError_ && !closed_ && backend_ && epollFd_ >= 0;
    uint32_t events = 0;
    if (!reads_.empty()) events |= EPOLLIN;
    if (!writes_.empty() && !writesHeldLocked()) events |= EPOLLOUT;
    if (want == watching_ && (!want || events == watchEvents_)) return true;
    if (!want) {
        // Hang-ups are reported whatever the events asked: out of the set, so
        // that a line gone while nothing is pending does not wake the engine.
        if (epollFd_ >= 0 && backend_)
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, backend_->pollFd(), nullptr);
        watching_ = false;
        watchEvents_ = 0;
        return true;
    }
    epoll_event change{};
    change.events = events;
    change.data.u64 = 0;
    if (::epoll_ctl(epollFd_, watching_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, backend_->pollFd(),
                    &change) != 0) {
        return false;
    }
    watching_ = true;
    watchEvents_ = events;
    return true;
}

void SerialDevice::waitRecord(OVERLAPPED* record) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return recordStatus(record) != kRecordPending; });
}

// ---- cancelling ------------------------------------------------------------

void SerialDevice::endThreadLocked(DWORD threadId) {
    bool any = false;
    for (std::list<Op>* queue : {&reads_, &writes_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->thread != threadId) {
                ++it;
                continue;
            }
            completeLocked(*it, ERROR_OPERATION_ABORTED, it->done);
            it = queue->erase(it);
            any = true;
        }
    }
    if (wait_ && wait_->thread == threadId) {
        completeLocked(*wait_, ERROR_OPERATION_ABORTED, 0);
        wait_.reset();
        any = true;
    }
    if (any) wakeLocked();
}

void SerialDevice::cancelOperationsOf(DWORD threadId) {
    std::lock_guard lock(mu_);
    endThreadLocked(threadId);
}

BOOL SerialDevice::cancelIo() {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    endThreadLocked(GetCurrentThreadId());
    return TRUE;
}

BOOL SerialDevice::purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        return failWith(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    if (flags & PURGE_TXABORT) endQueueLocked(writes_, ERROR_OPERATION_ABORTED);
    if (flags & PURGE_RXABORT) endQueueLocked(reads_, ERROR_OPERATION_ABORTED);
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
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    return TRUE;
}

// ---- comm events and line errors ------------------------------------------

BOOL SerialDevice::setCommMask(DWORD mask) {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    // A modem-line event is asked for only of a device that has the lines.
    if (mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) {
        if (const DWORD error = watchModemLinesLocked()) return failWith(error);
    }
    mask_ = mask;
    if (wait_) {  // a changed mask ends the pending wait with no event
        completeLocked(*wait_, ERROR_SUCCESS, 0);
        wait_.reset();
    }
    if (queuedEvent_) {
        *queuedEvent_ &= mask;
        if (*queuedEvent_ == 0) queuedEvent_.reset();
    }
    return TRUE;
}

BOOL SerialDevice::getCommMask(LPDWORD mask) {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    *mask = mask_;
    return TRUE;
}

void SerialDevice::signalEventLocked(DWORD events) {
    if (wait_) {
        completeLocked(*wait_, ERROR_SUCCESS, events);
        wait_.reset();
    } else {
        queuedEvent_ = queuedEvent_.value_or(0) | events;
    }
}

void SerialDevice::lineErrorsLocked(DWORD errors) {
    errors_ |= errors;
    DWORD events = 0;
    if (mask_ & EV_ERR) events |= EV_ERR;
    if ((mask_ & EV_BREAK) && (errors & CE_BREAK)) events |= EV_BREAK;
    if (events) signalEventLocked(events);
}

void SerialDevice::readNewsLocked(const Transfer& t) {
    if (t.lineErrors) lineErrorsLocked(t.lineErrors);
    if (t.modemChanges) modemChangeLocked(t.modemChanges);
    // Output paused or resumed: the writes leave or rejoin the watch.
    if (t.flowChanged && !watchLocked()) wakeLocked();
}

void SerialDevice::takeBufferedLocked() {
    if (closed_ || goneError_ || !backend_->hasBuffered()) return;
    if (!reads_.empty()) serviceReadsLocked();
    watchLocked();
    wakeLocked();  // the first read's time limit may have begun
}

void SerialDevice::reportLineErrors(DWORD errors) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    lineErrorsLocked(errors);
}

void SerialDevice::reportCommEvent(DWORD eventMask) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    signalEventLocked(eventMask);
}

void SerialDevice::reportFailures() {
    std::lock_guard lock(mu_);
    if (closed_ || !backend_) return;
    bool ended = false;
    for (auto [queue, request] :
         {std::pair{&reads_, Request::Read}, std::pair{&writes_, Request::Write}}) {
        if (queue->empty()) continue;
        if (const DWORD code = backend_->pendingFailure(request)) {
            failPendingLocked(*queue, queue->begin(), code);
            ended = true;
        }
    }
    if (wait_) {
        if (const DWORD code = backend_->pendingFailure(Request::WaitCommEvent)) {
            completeLocked(*wait_, code, 0);
            wait_.reset();
        }
    }
    // The engine looks again at what is pending, and at the writes a failed
    // held write kept waiting.
    if (ended) wakeLocked();
}

BOOL SerialDevice::clearCommError(LPDWORD errors, LPCOMSTAT status) {
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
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
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    const DWORD error = backend_->setState(dcb);
    takeBufferedLocked();
    if (error != ERROR_SUCCESS) return failWith(error);
    return TRUE;
}

BOOL SerialDevice::getTimeouts(LPCOMMTIMEOUTS timeouts) {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    *timeouts = timeouts_;
    return TRUE;
}

BOOL SerialDevice::setTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard lock(mu_);
    if (closed_) return failWith(ERROR_INVALID_HANDLE);
    timeouts_ = timeouts;  // applies to reads started from now on
    return TRUE;
}

}  // namespace platform
