// A serial device's pending operations and their one way to end: see
// OperationQueue.h.
#include "platform/serial/OperationQueue.h"

#include <utility>

#include "platform/serial/OverlappedRecord.h"

namespace platform {

// Takes operations from pending to finished. pend() prepares the record, the event and the
// caller's count; every ending, whether by bytes, error, thread or mask change, runs through
// complete() before the operation leaves its list or wait_. Comm events take a side path:
// signalEvent() finishes the waiting operation or gathers bits in keptEvent_, which
// takeKeptEvent() hands over and clears.
void OperationQueue::pend(Operation& op) {
    markRecordPending(op.record);
    if (op.event) op.event->reset();
    if (op.type != OperationType::Wait && op.count) {
        *op.count = 0;
        op.count = nullptr;
    }
}

void OperationQueue::complete(Operation& op, DWORD error, size_t count) {
    const auto value = static_cast<DWORD>(count);
    if (op.count) *op.count = value;
    // A wait delivers its events through op.count alone, so its record shows a count of 0.
    finishRecord(op.record, error, op.type == OperationType::Wait ? 0 : value);
    if (op.event) op.event->set();
    ended_.notify_all();
}

void OperationQueue::completeFirst(std::list<Operation>& queue, DWORD error, size_t count) {
    // Completed before it is popped, since complete() works on the element inside the list.
    complete(queue.front(), error, count);
    queue.pop_front();
}

void OperationQueue::endQueue(std::list<Operation>& queue, DWORD error) {
    for (Operation& op : queue) complete(op, error, op.done);
    queue.clear();
}

void OperationQueue::endAll(DWORD error) {
    endQueue(reads_, error);
    endQueue(writes_, error);
    if (wait_) {
        complete(*wait_, error, 0);
        wait_.reset();
    }
}

bool OperationQueue::endThread(DWORD threadId) {
    bool any = false;
    for (std::list<Operation>* queue : {&reads_, &writes_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->thread != threadId) {
                ++it;
                continue;
            }
            // An aborted transfer still reports the bytes it had already moved.
            complete(*it, ERROR_OPERATION_ABORTED, it->done);
            it = queue->erase(it);
            any = true;
        }
    }
    if (wait_ && wait_->thread == threadId) {
        complete(*wait_, ERROR_OPERATION_ABORTED, 0);
        wait_.reset();
        any = true;
    }
    return any;
}

void OperationQueue::signalEvent(DWORD events) {
    if (wait_) {
        complete(*wait_, ERROR_SUCCESS, events);
        wait_.reset();
    } else {
        // Events add up until taken: 0x1 kept and 0x8 arriving leave 0x9.
        keptEvent_ = keptEvent_.value_or(0) | events;
    }
}

std::optional<DWORD> OperationQueue::takeKeptEvent() { return std::exchange(keptEvent_, {}); }

void OperationQueue::maskChanged(DWORD mask) {
    if (wait_) {
        complete(*wait_, ERROR_SUCCESS, 0);
        wait_.reset();
    }
    if (keptEvent_) {
        *keptEvent_ &= mask;
        // An emptied mask becomes no event at all, so takeKeptEvent() never returns a leftover 0
        // after a mask change.
        if (*keptEvent_ == 0) keptEvent_.reset();
    }
}

}  // namespace platform
