// A serial device opened by CreateFileA: overlapped reads, writes and
// comm-event waits, time-outs, purges and cancellation, over one SerialBackend.
//
// Contract:
// - Every call may come from any thread. One lock (mu_) orders all state; the
//   engine thread touches a caller's buffer, count, mask or record only with
//   that lock held, so once a cancelling call (PurgeComm, CancelIo, CloseHandle,
//   a thread's end) returns, nothing it ended touches the caller's memory again.
// - One engine thread per device sleeps in poll() on the backend's descriptor
//   and an eventfd. It asks for POLLIN only while a read is pending, POLLOUT only
//   while a write is pending, and has a time limit only while a read's interval
//   or total time-out runs; an idle device never wakes it.
// - A completed operation stores the count and then the status into the record
//   (OverlappedRecord.h) and sets the record's event, in that order.
// - Reads and writes queue in order of arrival; one comm-event wait at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/detail/FileObject.h"
#include "platform/detail/SerialBackend.h"
#include "platform/detail/Waitable.h"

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
    BOOL setCommMask(DWORD mask);
    BOOL getCommMask(LPDWORD mask);
    BOOL getState(LPDCB dcb);
    BOOL setState(const DCB& dcb);
    BOOL getTimeouts(LPCOMMTIMEOUTS timeouts);
    BOOL setTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL clearCommError(LPDWORD errors, LPCOMSTAT status);
    BOOL purge(DWORD flags);

    // SerialEvents
    void reportLineErrors(DWORD errors) override;
    void reportCommEvent(DWORD eventMask) override;
    void injectFault(SerialCall call, CallFault fault) override;

  private:
    using Clock = std::chrono::steady_clock;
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
        bool held = false;  // write: never attempted (a fault of the simulated device)
        // Read time-outs, fixed when the read starts.
        bool returnAtOnce = false;              // MAXDWORD interval, no totals: whatever is there
        bool atOnceIfAny = false;               // at the call, any waiting byte completes it
        bool completeOnFirstByte = false;       // later too, the first byte completes it
        std::chrono::milliseconds interval{0};  // 0: no inter-byte limit
        std::optional<Clock::time_point> lastByte{};
        std::optional<Clock::time_point> deadline{};
    };

    // Each *Locked runs with mu_ held.
    BOOL startRead(uint8_t* buffer, DWORD size, LPDWORD count, LPOVERLAPPED record);
    BOOL startWrite(const uint8_t* data, DWORD size, LPDWORD count, LPOVERLAPPED record);
    BOOL startWait(LPDWORD eventMask, LPOVERLAPPED record);
    BOOL runSynchronously(const std::function<BOOL(LPOVERLAPPED)>& start, LPDWORD count);
    void planReadLocked(Op& op);
    // Move what the device gives or takes now; 0 or the failure's code.
    DWORD gatherLocked(Op& op);
    DWORD pushOutLocked(Op& op);
    BOOL finishAtOnceLocked(Op& op, DWORD error, size_t count);
    BOOL leavePendingLocked(std::list<Op>& queue, Op op);
    // Writes a wait's mask, then the record, then sets the record's event.
    void completeLocked(Op& op, DWORD error, size_t count);
    void failPendingLocked(std::list<Op>& queue, std::list<Op>::iterator op, DWORD error);
    void endThreadLocked(DWORD threadId);
    CallFault takeFaultLocked(SerialCall call);
    void endAllLocked(DWORD error);
    void endQueueLocked(std::list<Op>& queue, DWORD error);
    void goneLocked(DWORD error);
    void lineErrorsLocked(DWORD errors);
    void signalEventLocked(DWORD eventMask);
    void wakeLocked();

    // The engine (SerialEngine.cpp).
    void engineLoop();
    void serviceReadsLocked();
    void serviceWritesLocked();
    void expireReadsLocked(Clock::time_point now);
    // How long the engine may sleep: until the first read's interval or total
    // time-out ends; none while no read is timed.
    std::optional<std::chrono::nanoseconds> pollTimeoutLocked(Clock::time_point now) const;

    std::mutex mu_;
    std::condition_variable done_;  // notified at every completion (waitRecord)
    std::unique_ptr<SerialBackend> backend_;
    const bool overlapped_;
    bool closed_ = false;
    bool stopping_ = false;
    DWORD goneError_ = 0;  // non-zero once the device went away
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD errors_ = 0;                  // CE_* flags since the last ClearCommError
    std::optional<DWORD> queuedEvent_;  // an event that came while no wait was pending
    std::list<Op> reads_;               // the first is the one being served
    std::list<Op> writes_;
    std::optional<Op> wait_;
    std::deque<CallFault> faults_[4];  // by SerialCall, waiting for their call
    int wakeFd_ = -1;
    std::thread engine_;
};

}  // namespace platform
