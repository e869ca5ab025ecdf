// The one way an operation ends, on its own: what the caller can still read
// (its count while the call runs, a wait's mask), the record, the event, in
// every way an operation can end.
#include <gtest/gtest.h>

#include <memory>

#include "platform/serial/OperationQueue.h"
#include "platform/serial/OverlappedRecord.h"
#include "platform/sync/Waitable.h"

using platform::Event;
using platform::Operation;
using platform::OperationQueue;
using platform::OperationType;

namespace {

// The tests drive OperationQueue by hand, with no device behind it. A Call supplies what an
// operation points at, and the tests end operations directly, by an event, by a mask change or by
// a thread's end, then read the count, the record and the event back. An operation that is to pend
// goes through pend before it is put in the queue, because pend sets the starting state that its
// end is checked against.
constexpr DWORD kCallerThread = 7;
constexpr DWORD kOtherThread = 8;
// No operation here completes with this value, so finding it later proves that the count was not
// written.
constexpr DWORD kUntouched = 0xDEADBEEF;

// One operation's record, event and caller's count, as a call would make them.
struct Call {
    // The operation holds pointers to this Call's own record and count, so the Call must outlive
    // it and stay where it was made. op is declared last because members are initialised in
    // declaration order.
    explicit Call(OperationType type, DWORD thread = kCallerThread)
        : event(std::make_shared<Event>(true, true)), op{type, &record, event, thread, &count} {}
    bool eventSet() const { return event->isSetUnlocked(); }
    ULONG_PTR status() { return platform::recordStatus(&record); }
    ULONG_PTR recordCount() { return platform::recordCount(&record); }

    OVERLAPPED record{};
    DWORD count = kUntouched;
    std::shared_ptr<Event> event;
    Operation op;
};

TEST(OperationQueue, AnOperationEndedAtItsCallWritesTheCallersCountTheRecordAndTheEvent) {
    OperationQueue ops;
    Call read(OperationType::Read);
    read.event->reset();
    ops.complete(read.op, ERROR_SUCCESS, 5);
    EXPECT_EQ(read.count, 5u);
    EXPECT_EQ(read.status(), ERROR_SUCCESS);
    EXPECT_EQ(read.recordCount(), 5u);
    EXPECT_TRUE(read.eventSet());
}

TEST(OperationQueue, APendingReadOrWriteLeavesTheCallersCountAtZeroWhenItEndsLater) {
    for (OperationType type : {OperationType::Read, OperationType::Write}) {
        OperationQueue ops;
        Call call(type);
        OperationQueue::pend(call.op);
        EXPECT_EQ(call.count, 0u);
        EXPECT_EQ(call.status(), platform::kRecordPending);
        EXPECT_FALSE(call.eventSet());
        // The caller's local may be gone by now: the count lives in the record.
        call.count = kUntouched;
        ops.complete(call.op, ERROR_SUCCESS, 3);
        EXPECT_EQ(call.count, kUntouched);
        EXPECT_EQ(call.recordCount(), 3u);
        EXPECT_EQ(call.status(), ERROR_SUCCESS);
        EXPECT_TRUE(call.eventSet());
    }
}

TEST(OperationQueue, AnEventThatComesWhileNoWaitIsPendingIsKeptForTheNext) {
    OperationQueue ops;
    ops.signalEvent(EV_RXCHAR);
    ops.signalEvent(EV_ERR);
    // Kept events are merged into one mask: 0x01 | 0x80 gives 0x81. Taking it empties the store,
    // so the second take finds nothing.
    EXPECT_EQ(ops.takeKeptEvent(), std::optional<DWORD>(EV_RXCHAR | EV_ERR));
    EXPECT_EQ(ops.takeKeptEvent(), std::nullopt);
}

TEST(OperationQueue, APendingWaitWritesItsMaskWhenItEnds) {
    OperationQueue ops;
    Call wait(OperationType::Wait);
    OperationQueue::pend(wait.op);
    EXPECT_EQ(wait.count, kUntouched);  // the mask is written at the end only
    // The queue gets its own copy of the operation, but the pointers in it still lead to this
    // Call's count and record.
    ops.wait() = wait.op;
    ops.signalEvent(EV_ERR | EV_BREAK);
    EXPECT_FALSE(ops.wait().has_value());
    EXPECT_EQ(wait.count, DWORD{EV_ERR | EV_BREAK});
    EXPECT_EQ(wait.recordCount(), 0u);
    EXPECT_EQ(wait.status(), ERROR_SUCCESS);
    EXPECT_TRUE(wait.eventSet());
    EXPECT_EQ(ops.takeKeptEvent(), std::nullopt);  // it went to the wait
}

TEST(OperationQueue, ANewMaskEndsThePendingWaitWithNoEventAndDropsKeptEventsItNoLongerAsksFor) {
    OperationQueue ops;
    Call wait(OperationType::Wait);
    OperationQueue::pend(wait.op);
    ops.wait() = wait.op;
    ops.maskChanged(EV_RXCHAR);
    EXPECT_EQ(wait.count, 0u);
    EXPECT_TRUE(wait.eventSet());
    // The wait has ended, so both events are kept, EV_ERR too, although the mask is EV_RXCHAR:
    // signalEvent does not filter. The next mask change does: 0x81 & 0x80 leaves 0x80.
    ops.signalEvent(EV_RXCHAR | EV_ERR);
    ops.maskChanged(EV_ERR);
    EXPECT_EQ(ops.takeKeptEvent(), std::optional<DWORD>(EV_ERR));
    // Here nothing is left after the filter, and that must read as no event rather than as an
    // event with mask 0.
    ops.signalEvent(EV_RXCHAR);
    ops.maskChanged(EV_ERR);
    EXPECT_EQ(ops.takeKeptEvent(), std::nullopt);
}

TEST(OperationQueue, AThreadsEndEndsItsOperationsOnlyEachWithWhatItMoved) {
    OperationQueue ops;
    Call mine(OperationType::Read);
    Call theirs(OperationType::Read, kOtherThread);
    Call myWrite(OperationType::Write);
    for (Call* call : {&mine, &theirs, &myWrite}) OperationQueue::pend(call->op);
    // Set before push_back, which copies the operation; a later change to mine.op would not reach
    // the queue.
    mine.op.done = 2;
    ops.reads().push_back(mine.op);
    ops.reads().push_back(theirs.op);
    ops.writes().push_back(myWrite.op);
    // The result tells whether anything was ended, so the same call below, with only the other
    // thread's read left, returns false.
    EXPECT_TRUE(ops.endThread(kCallerThread));
    EXPECT_EQ(mine.status(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(mine.recordCount(), 2u);
    EXPECT_EQ(myWrite.status(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(theirs.status(), platform::kRecordPending);
    ASSERT_EQ(ops.reads().size(), 1u);
    EXPECT_EQ(ops.reads().front().thread, kOtherThread);
    EXPECT_FALSE(ops.endThread(kCallerThread));
    ops.endAll(ERROR_INVALID_HANDLE);
    EXPECT_EQ(theirs.status(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(ops.empty());
}

}  // namespace
