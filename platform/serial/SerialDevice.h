// A serial device opened by CreateFileA: overlapped reads, writes and
// comm-event waits, time-outs, purges and cancellation, over one SerialBackend.
//
// Contract:
// - Every call may come from any thread. One lock (mu_) orders all state; the
//   engine thread touches a caller's buffer, count, mask or record only with
//   that lock held, so once a cancelling call (PurgeComm, CancelIo,
//   CloseHandle, a thread's end) returns, nothing it ended touches the
//   caller's memory again.
// - Three parts: the pending operations and their one way to end
//   (OperationQueue.h); the engine, one thread per device that moves bytes
//   as the descriptor is ready and runs the read time-outs
//   (SerialDeviceEngine.cpp, over EngineSet.h); the line controls
//   (SerialDeviceLines.cpp). They share the one lock.
// - The engine thread sleeps in poll() on an epoll set holding the
//   backend's descriptor, and on an eventfd. The set asks for input only while
//   a read is pending, output only while a write is pending; the poll has a
//   time limit only while a read's interval or total time-out runs; an idle
//   device never wakes it. Whoever changes the pending operations changes the
//   set itself (under mu_), so an operation going pending wakes the engine
//   only when its time limit must change.
// - The engine alone polls the descriptor once an operation is pending: a
//   thread that waits for an operation's event only waits. Whether a pending
//   operation completed or its caller's wait timed out is so decided in one
//   place, the event, set under mu_.
// - An operation ends through OperationQueue::complete() alone.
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

#include "platform/serial/EngineSet.h"
#include "platform/serial/FileObject.h"
#include "platform/serial/OperationQueue.h"
#include "platform/serial/OverlappedRecord.h"
#include "platform/serial/ReadPlan.h"
#include "platform/serial/SerialBackend.h"
#include "platform/sync/ThreadSafety.h"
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
    // the device's lock (SerialBackend::startBreak), as the other line
    // controls wait for a remote server's answer.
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
    // Each *Locked runs with mu_ held, which the compiler checks (REQUIRES).
    using Clock = ReadPlan::Clock;
    using Op = Operation;
    using OpType = OperationType;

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
    // The checks every operation passes before it starts, under mu_: a
    // closed device and one that went away. 0, or the code to refuse it with.
    DWORD admitLocked() REQUIRES(mu_);
    // Starts an admitted operation of any kind.
    BOOL startLocked(Op& op) REQUIRES(mu_);
    // An operation refused before it began: FALSE with `error`; the count of
    // a read or write says 0.
    static BOOL refuse(const Op& op, DWORD error);
    void wakeLocked() REQUIRES(mu_) { set_.wake(); }
    // Brings the engine's set in line with the pending operations; false when
    // it could not, and the engine then polls the descriptor itself.
    bool updateSetLocked() REQUIRES(mu_);

    // Starts the engine; false with the last error set when it cannot.
    static bool launch(const std::shared_ptr<SerialDevice>& device);
    BOOL start(Op op) EXCLUDES(mu_);
    // An admitted operation as the backend answers it.
    BOOL startAnsweredLocked(Op& op, const Answer& answer) REQUIRES(mu_);
    // The first write is held back by the backend, or the far side paused
    // the output: nothing waits for room.
    bool writesHeldLocked() const REQUIRES(mu_) {
        return !ops_.writes().empty() &&
               (ops_.writes().front().held || (backend_ && backend_->writesPaused()));
    }
    BOOL startReadLocked(Op& op) REQUIRES(mu_);
    BOOL startWriteLocked(Op& op) REQUIRES(mu_);
    BOOL startWaitLocked(Op& op) REQUIRES(mu_);
    // Move what the device gives or takes now; 0 or the failure's code.
    DWORD gatherLocked(Op& op) REQUIRES(mu_);
    DWORD pushOutLocked(Op& op) REQUIRES(mu_);
    // Ends the call with what moved: TRUE.
    BOOL completeAtCallLocked(Op& op, size_t count) REQUIRES(mu_);
    // The transfer at the call failed: what moved before it still completes
    // the call, and the failure shows at the next one.
    BOOL transferFailedLocked(Op& op, DWORD error) REQUIRES(mu_);
    BOOL leavePendingLocked(std::list<Op>& queue, Op op) REQUIRES(mu_);
    // Ends every operation and waitModemChange, and wakes the engine.
    void endAllLocked(DWORD error) REQUIRES(mu_);
    void goneLocked(DWORD error) REQUIRES(mu_);
    void lineErrorsLocked(DWORD errors) REQUIRES(mu_);
    void modemChangeLocked(DWORD changedLines) REQUIRES(mu_);
    // What a read learnt besides its bytes: line errors, modem-line changes,
    // the output paused or resumed.
    void readNewsLocked(const Transfer& t) REQUIRES(mu_);
    // Data the backend read while a call waited goes to the pending reads.
    void takeBufferedLocked() REQUIRES(mu_);
    // Starts the backend telling of modem-line changes, once; 0 or the code.
    DWORD watchModemLinesLocked() REQUIRES(mu_);
    // Ends every waitModemChange with `error` (the device closed or went away).
    void endModemWaitersLocked(DWORD error) REQUIRES(mu_);
    // The backend for the calls made without mu_ (attaching it before any
    // other thread knows the device, the close's last steps, a line control
    // or a break that waits on the far side): the close waits those calls
    // out (unlockedCalls_) before the backend goes.
    SerialBackend& backendUnlocked() NO_THREAD_SAFETY_ANALYSIS { return *backend_; }
    // Makes `call` on the backend without mu_, counted in unlockedCalls_,
    // then hands on to the pending reads what the backend read meanwhile.
    // The call's code, or the device's own failure (closed, gone) before it.
    template <class Call>
    DWORD callUnlocked(Call call) EXCLUDES(mu_);

    // The engine (SerialDeviceEngine.cpp).
    void engineLoop() EXCLUDES(mu_);
    // What the engine sleeps on next.
    EngineSet::Sleep nextSleepLocked() REQUIRES(mu_);
    void serviceReadsLocked() REQUIRES(mu_);
    void serviceWritesLocked() REQUIRES(mu_);
    void expireReadsLocked(Clock::time_point now) REQUIRES(mu_);
    // What poll() reported on the descriptor: reads and writes served, a
    // hang-up ends everything.
    void serviceReadyLocked(uint32_t events) REQUIRES(mu_);
    // How long the engine may sleep: until the first read's interval or total
    // time-out ends; none while no read is timed.
    std::optional<std::chrono::nanoseconds> pollTimeoutLocked(Clock::time_point now) const
        REQUIRES(mu_);

    Mutex mu_;
    bool closed_ GUARDED_BY(mu_) = false;
    DWORD goneError_ GUARDED_BY(mu_) = 0;  // non-zero once the device went away
    OperationQueue ops_ GUARDED_BY(mu_);
    std::unique_ptr<SerialBackend> backend_ GUARDED_BY(mu_);
    const bool overlapped_;
    bool stopping_ GUARDED_BY(mu_) = false;
    COMMTIMEOUTS timeouts_ GUARDED_BY(mu_){};
    DWORD mask_ GUARDED_BY(mu_) = 0;
    DWORD errors_ GUARDED_BY(mu_) = 0;  // CE_* flags since the last ClearCommError
    // A thread in waitModemChange: the event that wakes it, and why it was
    // woken other than by a change.
    struct ModemWaiter {
        std::shared_ptr<Event> event;
        DWORD error = 0;
    };
    std::list<ModemWaiter*> modemWaiters_ GUARDED_BY(mu_);
    // MS_* bits of the lines changed and not yet taken.
    DWORD modemChanges_ GUARDED_BY(mu_) = 0;
    bool watchingModem_ GUARDED_BY(mu_) = false;  // the backend tells of modem-line changes
    // Calls into the backend made without mu_ (a break waiting for the
    // output), which the close cancels and waits out before the backend goes.
    int unlockedCalls_ GUARDED_BY(mu_) = 0;
    std::atomic<bool> cancelUnlocked_{false};
    EngineSet set_ GUARDED_BY(mu_);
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
