// A serial device's pending operations, in order of arrival, and the one way
// an operation ends.
//
// Contract:
// - It holds no lock and starts no thread: the device keeps it under its own
//   lock (GUARDED_BY), so every call here runs with that lock held.
// - An operation ends through complete() alone, whoever ends it (the call
//   itself, the engine, a purge, a cancel, a thread's end, the close):
//   the count or mask its caller can still read, then the record's count and
//   status (OverlappedRecord.h), then the record's event, in that order, and
//   then whoever waits for the record is woken (waitRecord).
// - The caller's count is written only while the call runs: pend() sets it
//   to 0 and forgets it, so a read or write completed later leaves it alone,
//   as callers pass a local often enough and read the count from
//   GetOverlappedResult. A comm-event wait's mask is written when it ends.
// - Reads and writes queue in order of arrival; one comm-event wait at a time,
//   and an event that comes while none is pending is kept for the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <optional>

#include "platform/Win32Internal.h"
#include "platform/serial/ReadPlan.h"
#include "platform/sync/Waitable.h"

namespace platform {

enum class OperationType { Read, Write, Wait };

struct Operation {
    OperationType type;
    OVERLAPPED* record;
    std::shared_ptr<Event> event;  // null when the record has no event
    DWORD thread;                  // who started it, for thread-end cancellation
    LPDWORD count;                 // the caller's count (at the call only) or mask
    uint8_t* data = nullptr;       // read: the caller's buffer; write: its bytes
    size_t size = 0;
    size_t done = 0;
    ReadPlan plan{};  // read: its time-outs, fixed when it starts
    std::optional<ReadPlan::Clock::time_point> lastByte{};
    bool held = false;  // write: the backend keeps the line from taking it
};

class OperationQueue {
  public:
    std::list<Operation>& reads() { return reads_; }
    std::list<Operation>& writes() { return writes_; }
    const std::list<Operation>& reads() const { return reads_; }
    const std::list<Operation>& writes() const { return writes_; }
    std::optional<Operation>& wait() { return wait_; }
    bool empty() const { return reads_.empty() && writes_.empty() && !wait_; }

    // Marks the record pending and resets its event; the caller's count of a
    // read or write says 0 and is forgotten.
    static void pend(Operation& op);
    // Ends `op` with `error` and `count` (a wait: the events).
    void complete(Operation& op, DWORD error, size_t count);
    // Ends the first of `queue`, or every one in it, each with what it moved.
    void completeFirst(std::list<Operation>& queue, DWORD error, size_t count);
    void endQueue(std::list<Operation>& queue, DWORD error);
    // Ends the reads, the writes and the comm-event wait.
    void endAll(DWORD error);
    // Ends every operation `threadId` started; true when there was one.
    bool endThread(DWORD threadId);

    // Comm events: to the pending wait, or kept for the next one.
    void signalEvent(DWORD events);
    std::optional<DWORD> takeKeptEvent();
    // A new mask ends the pending wait with no event and drops the kept
    // events it no longer asks for.
    void maskChanged(DWORD mask);

    // Whoever waits for an operation's end (a call on a device opened without
    // overlapped operations, a close waiting for calls made without the
    // lock) waits on this, with the device's lock.
    std::condition_variable& ended() { return ended_; }

  private:
    std::list<Operation> reads_;  // the first is the one being served
    std::list<Operation> writes_;
    std::optional<Operation> wait_;
    std::optional<DWORD> keptEvent_;  // an event that came while no wait was pending
    std::condition_variable ended_;
};

}  // namespace platform
