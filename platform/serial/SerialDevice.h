// A serial device opened by CreateFileA: overlapped reads, writes and
// comm-event waits, time-outs, purges and cancellation, over one SerialBackend.
//
// Contract:
// - Every call may come from any thread. One lock (mu_) orders all state; the
//   engine thread touches a caller's buffer, count, mask or record only with
//   that lock held, so once a cancelling call (PurgeComm, CancelIo,
//   CloseHandle, a thread's end) returns, nothing it ended touches the
//   caller's memory again.
// - One engine thread per device sleeps in poll() on an epoll set holding the
//   backend's descriptor, and on an eventfd. The set asks for input only while
//   a read is pending, output only while a write is pending; the poll has a
//   time limit only while a read's interval or total time-out runs; an idle
//   device never wakes it. Whoever changes the pending operations changes the
//   set itself (under mu_), so an operation going pending wakes the engine
//   only when its time limit must change.
// - The engine alone watches the descriptor once an operation is pending: a
//   thread that waits for an operation's event only waits. Whether a pending
//   operation completed or its caller's wait timed out is so decided in one
//   place, the event, set under mu_.
// - A completed operation stores the count and then the status into the record
//   (OverlappedRecord.h) and sets the record's event, in that order.
// - Reads and writes queue in order of arrival; one comm-event wait at a time.
// - It knows nothing of faults: what only hardware does (refuse or fail a
//   request, hold a write back, report line errors) comes from the backend
//   (SerialBackend.h), which is where the simulated device of the tests puts
//   its faults. A write the backend holds stays first in line, pending and
//   out of every wait for room, until it is ended; the writes after it wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/serial/FileObject.h"
#include "platform/serial/OverlappedRecord.h"
#include "platform/serial/ReadPlan.h"
#include "platform/serial/SerialBackend.h"
#include "platform/sync/Waitable.h"

namespace platform {

class SerialDevice final : public FileObject, public SerialEvents {
  public:
    // The device with its engine running, registered for thread-end
    // cancellation; null with the last error set when it cannot start.
    static std::shared_ptr<SerialDevice> start(std::unique_ptr<SerialBackend> backend,
                                               bool overlapped);
    SerialDevice(std::unique_ptr<SerialBackend> backend, bool overlapped);
    ~SerialDevice() override;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // FileObject
    DWORD fileType() override;
    BOOL read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) override;
    BOOL write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) override;
    BOOL flush() override;
    BOOL cancelIo() override;
    void waitRecord(OVERLAPPED* record) override;
    SerialDevice* serial() override { return this; }
    void onClose() override;
    void cancelOperationsOf(DWORD threadId) override;

    BOOL waitCommEvent(LPDWORD eventMask, LPOVERLAPPED record);
    BOOL clearCommError(LPDWORD errors, LPCOMSTAT status);
    BOOL purge(DWORD flags);
    BOOL setCommMask(DWORD mask);
    BOOL getCommMask(LPDWORD mask);
    BOOL getState(LPDCB dcb);
    BOOL setState(const DCB& dcb);
    BOOL getTimeouts(LPCOMMTIMEOUTS timeouts);
    BOOL setTimeouts(const COMMTIMEOUTS& timeouts);

    // Line controls (SerialDeviceLines.cpp). The device follows its modem lines from
    // the first SetCommMask that asks for a modem-line event or the first
    // waitModemChange on. A change reaches the pending comm-event wait whose
    // mask asks for it (or the next one, as any comm event), and is kept for
    // waitModemChange until a call takes it, so none is lost between two
    // calls; one thread at a time takes them.
    BOOL lineControl(DWORD function);
    // SETBREAK: the break waits for the output queued before it, without
    // the device's lock (SerialBackend::startBreak).
    BOOL startBreak();
    BOOL modemStatus(LPDWORD status);
    BOOL setLowLatency(bool on);
    DWORD waitModemChange(DWORD lines, HANDLE stopEvent, DWORD milliseconds, LPDWORD status);

    // SerialEvents
    void reportLineErrors(DWORD errors) override;
    void reportCommEvent(DWORD eventMask) override;
    void reportModemChange(DWORD changedLines) override;
    void reportFailures() override;

  private:
    // Each *Locked runs with mu_ held.
    using Clock = ReadPlan::Clock;
    enum class OpType { Read, Write, Wait };

    struct Op {
        OpType type;
        OVERLAPPED* record;
        std::shared_ptr<Event> event;  // null when the record has no event
        DWORD thread;                  // who started it, for thread-end cancellation
        LPDWORD count;                 // the caller's count (at the call only) or mask
        uint8_t* data = nullptr;       // read: the caller's buffer; write: its bytes
        size_t size = 0;
        size_t done = 0;
        ReadPlan plan{};  // read: its time-outs, fixed when it starts
        std::optional<Clock::time_point> lastByte{};
        bool held = false;  // write: the backend keeps the line from taking it
    };

    // An operation of the calling thread, from its call's arguments.
    static Op operation(OpType type, LPOVERLAPPED record, LPDWORD count, uint8_t* data = nullptr,
                        size_t size = 0) {
        return Op{type, record, nullptr, GetCurrentThreadId(), count, data, size};
    }
    // Runs `start` as the device was opened: at once on a device opened for
    // overlapped operations (which need a record), else with a record of its
    // own, waiting for the end.
    template <class Start>
    BOOL submit(Op op, Start&& start);
    // The checks every operation passes before it starts, in order: its
    // record's event, then (under mu_, which `lock` takes) a closed device
    // and one that went away. 0, or the code to refuse it with.
    DWORD admit(Op& op, std::unique_lock<std::mutex>& lock);
    // Starts an admitted operation of any kind.
    BOOL startLocked(Op& op);
    // An operation refused before it began: FALSE with `error`.
    static BOOL refuse(const Op& op, DWORD error);
    // Marks the record pending and resets its event; the count says 0.
    void pendLocked(Op& op);
    // Writes a wait's mask, then the record, then sets the record's event.
    void completeLocked(Op& op, DWORD error, size_t count);
    void failPendingLocked(std::list<Op>& queue, std::list<Op>::iterator op, DWORD error);
    void wakeLocked();
    // Brings the epoll set in line with the pending operations; false when it
    // could not, and the engine then watches the descriptor itself.
    bool watchLocked();

    // Starts the engine; false with the last error set when it cannot.
    static bool launch(const std::shared_ptr<SerialDevice>& device);
    BOOL start(Op op);
    // An admitted operation as the backend answers it.
    BOOL startAnsweredLocked(Op& op, const Answer& answer);
    // The first write is held back by the backend, or the far side paused
    // the output: nothing waits for room.
    bool writesHeldLocked() const {
        return !writes_.empty() && (writes_.front().held || (backend_ && backend_->writesPaused()));
    }
    BOOL startReadLocked(Op& op);
    BOOL startWriteLocked(Op& op);
    BOOL startWaitLocked(Op& op);
    // Move what the device gives or takes now; 0 or the failure's code.
    DWORD gatherLocked(Op& op);
    DWORD pushOutLocked(Op& op);
    BOOL finishAtOnceLocked(Op& op, DWORD error, size_t count);
    // The transfer at the call failed: what moved before it still completes
    // the call, and the failure shows at the next one.
    BOOL transferFailedLocked(Op& op, DWORD error);
    BOOL leavePendingLocked(std::list<Op>& queue, Op op);
    void endThreadLocked(DWORD threadId);
    void endAllLocked(DWORD error);
    void endQueueLocked(std::list<Op>& queue, DWORD error);
    void goneLocked(DWORD error);
    void lineErrorsLocked(DWORD errors);
    void modemChangeLocked(DWORD changedLines);
    // What a read learnt besides its bytes: line errors, modem-line changes,
    // the output paused or resumed.
    void readNewsLocked(const Transfer& t);
    // Data the backend read while a call waited goes to the pending reads.
    void takeBufferedLocked();
    void signalEventLocked(DWORD eventMask);
    // Starts the backend telling of modem-line changes, once; 0 or the code.
    DWORD watchModemLinesLocked();
    // Ends every waitModemChange with `error` (the device closed or went away).
    void endModemWaitersLocked(DWORD error);

    // The engine (SerialDeviceEngine.cpp).
    void engineLoop();
    void serviceReadsLocked();
    void serviceWritesLocked();
    void expireReadsLocked(Clock::time_point now);
    // What poll() reported on the descriptor: reads and writes served, a
    // hang-up ends everything.
    void serviceReadyLocked(uint32_t events);
    // How long the engine may sleep: until the first read's interval or total
    // time-out ends; none while no read is timed.
    std::optional<std::chrono::nanoseconds> pollTimeoutLocked(Clock::time_point now) const;

    std::mutex mu_;
    bool closed_ = false;
    DWORD goneError_ = 0;  // non-zero once the device went away
    std::list<Op> reads_;  // the first is the one being served
    std::list<Op> writes_;
    std::optional<Op> wait_;
    std::condition_variable done_;  // notified at every completion (waitRecord)
    std::unique_ptr<SerialBackend> backend_;
    const bool overlapped_;
    bool stopping_ = false;
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD errors_ = 0;                  // CE_* flags since the last ClearCommError
    std::optional<DWORD> queuedEvent_;  // an event that came while no wait was pending
    // A thread in waitModemChange: the event that wakes it, and why it was
    // woken other than by a change.
    struct ModemWaiter {
        std::shared_ptr<Event> event;
        DWORD error = 0;
    };
    std::list<ModemWaiter*> modemWaiters_;
    DWORD modemChanges_ = 0;      // MS_* bits of the lines changed and not yet taken
    bool watchingModem_ = false;  // the backend tells of modem-line changes
    // Calls into the backend made without mu_ (a break waiting for the
    // output), which the close cancels and waits out before the backend goes.
    int unlockedCalls_ = 0;
    std::atomic<bool> cancelUnlocked_{false};
    int wakeFd_ = -1;
    int epollFd_ = -1;
    bool watching_ = false;     // the descriptor is in the epoll set
    uint32_t watchEvents_ = 0;  // with these events
    std::thread engine_;
};

template <class Start>
BOOL SerialDevice::submit(Op op, Start&& start) {
    if (overlapped_) {
        if (!op.record) return refuse(op, ERROR_INVALID_PARAMETER);
        return start(std::move(op));
    }
    // The caller's count is written once the operation has ended.
    LPDWORD count = nullptr;
    if (op.type != OpType::Wait) count = std::exchange(op.count, nullptr);
    OVERLAPPED local{};
    op.record = &local;
    if (!start(std::move(op)) && GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        if (count) *count = 0;
        SetLastError(error);
        return FALSE;
    }
    waitRecord(&local);
    if (count) *count = static_cast<DWORD>(recordCount(&local));
    const auto status = static_cast<DWORD>(recordStatus(&local));
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

}  // namespace platform
