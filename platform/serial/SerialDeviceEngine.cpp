// A serial device's engine thread: it finishes pending reads and writes as
// the device becomes ready, and runs the read time-outs. It alone polls the
// device's descriptor: a thread waiting for an operation only waits.
//
// It sleeps in ppoll() on the device's epoll set and the wake-up eventfd. The
// set holds the device's descriptor only while an operation is pending (input
// for a read, output for a write; hang-ups are reported regardless), and ppoll
// has a time limit only while a read's interval or total time-out runs, so an
// idle port never wakes it. The thread that makes an operation pending changes
// the set itself: the engine is woken through the eventfd only when its time
// limit must change or the operations were ended from outside. The limit is
// exact to the nanosecond (hence ppoll on the set rather than epoll_wait) and
// the thread's timer slack is the least the kernel allows, so a read completes
// close to its interval's end rather than a rounded-up millisecond plus the
// default 50 µs slack later.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/serial/SerialDevice.h"

namespace platform {

std::optional<std::chrono::nanoseconds> SerialDevice::pollTimeoutLocked(
    Clock::time_point now) const {
    if (ops_.reads().empty()) return std::nullopt;
    const Op& op = ops_.reads().front();
    const std::optional<Clock::time_point> due = op.plan.due(op.done, op.lastByte);
    if (!due) return std::nullopt;
    if (*due <= now) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now);
}

void SerialDevice::serviceReadsLocked() {
    std::list<Op>& reads = ops_.reads();
    while (!reads.empty()) {
        Op& op = reads.front();
        const DWORD error = gatherLocked(op);
        if (error != ERROR_SUCCESS) {
            ops_.completeFirst(reads, op.done > 0 ? ERROR_SUCCESS : error, op.done);
            if (goneError_) endAllLocked(goneError_);
            return;
        }
        if (op.plan.completesOnBytes(op.done)) {
            ops_.completeFirst(reads, ERROR_SUCCESS, op.done);
            continue;  // the next read in line may take what is still waiting
        }
        return;  // waiting for more bytes or for its time-out
    }
}

void SerialDevice::serviceWritesLocked() {
    std::list<Op>& writes = ops_.writes();
    while (!writes.empty()) {
        Op& op = writes.front();
        if (op.held) return;  // the line takes none of it, nor of those behind it
        const size_t before = op.done;
        const DWORD error = pushOutLocked(op);
        if (error != ERROR_SUCCESS) {
            ops_.completeFirst(writes, op.done > before ? ERROR_SUCCESS : error, op.done);
            if (goneError_) endAllLocked(goneError_);
            return;
        }
        // A write completes with what the device took; the caller writes the rest.
        if (op.done == before && op.size != 0) return;
        ops_.completeFirst(writes, ERROR_SUCCESS, op.done);
    }
}

void SerialDevice::expireReadsLocked(Clock::time_point now) {
    std::list<Op>& reads = ops_.reads();
    while (!reads.empty()) {
        Op& op = reads.front();
        if (!op.plan.expired(op.done, op.lastByte, now)) return;
        ops_.completeFirst(reads, ERROR_SUCCESS, op.done);
    }
}

void SerialDevice::engineLoop() {
    ::pthread_setname_np(::pthread_self(), "serial-engine");
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // best effort
    for (;;) {
        EngineSet::Sleep sleep;
        {
            MutexLock lock(mu_);
            if (stopping_) return;
            sleep = nextSleepLocked();
        }
        const int ready = EngineSet::sleep(sleep);
        MutexLock lock(mu_);
        const uint32_t events = set_.seen(sleep);
        if (stopping_) return;
        if (ready < 0) continue;  // EINTR; the state is looked at afresh
        serviceReadyLocked(events);
        expireReadsLocked(Clock::now());
    }
}

EngineSet::Sleep SerialDevice::nextSleepLocked() {
    // The descriptor itself only while the set could not be changed to what
    // is pending.
    int fd = -1;
    short events = 0;
    if (!updateSetLocked()) {
        fd = backend_->pollFd();
        if (!ops_.reads().empty()) events |= POLLIN;
        if (!ops_.writes().empty() && !writesHeldLocked()) events |= POLLOUT;
    }
    return set_.sleepOn(fd, events, pollTimeoutLocked(Clock::now()));
}

void SerialDevice::serviceReadyLocked(uint32_t events) {
    if (goneError_) return;
    const bool hangup = (events & (EPOLLHUP | EPOLLERR)) != 0 || (events & POLLNVAL) != 0;
    if (events & EPOLLIN || hangup) serviceReadsLocked();
    if ((events & EPOLLOUT || hangup) && !goneError_) serviceWritesLocked();
    // Whatever could still be read has been; the device is gone.
    if (hangup && !goneError_) goneLocked(kDeviceGoneError);
}

}  // namespace platform
