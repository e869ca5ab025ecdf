// A serial device's engine thread: it finishes pending reads and writes as
// the device becomes ready, and runs the read time-outs. It alone watches the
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
    if (reads_.empty()) return std::nullopt;
    const Op& op = reads_.front();
    const std::optional<Clock::time_point> due = op.plan.due(op.done, op.lastByte);
    if (!due) return std::nullopt;
    if (*due <= now) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now);
}

void SerialDevice::serviceReadsLocked() {
    while (!reads_.empty()) {
        Op& op = reads_.front();
        const DWORD error = gatherLocked(op);
        if (error != ERROR_SUCCESS) {
            completeLocked(op, op.done > 0 ? ERROR_SUCCESS : error, op.done);
            reads_.pop_front();
            if (goneError_) endAllLocked(goneError_);
            return;
        }
        if (op.plan.completesOnBytes(op.done)) {
            completeLocked(op, ERROR_SUCCESS, op.done);
            reads_.pop_front();
            continue;  // the next read in line may take what is still waiting
        }
        return;  // waiting for more bytes or for its time-out
    }
}

void SerialDevice::serviceWritesLocked() {
    while (!writes_.empty()) {
        Op& op = writes_.front();
        if (op.held) return;  // the line takes none of it, nor of those behind it
        const size_t before = op.done;
        const DWORD error = pushOutLocked(op);
        if (error != ERROR_SUCCESS) {
            completeLocked(op, op.done > before ? ERROR_SUCCESS : error, op.done);
            writes_.pop_front();
            if (goneError_) endAllLocked(goneError_);
            return;
        }
        // A write completes with what the device took; the caller writes the rest.
        if (op.done == before && op.size != 0) return;
        completeLocked(op, ERROR_SUCCESS, op.done);
        writes_.pop_front();
    }
}

void SerialDevice::expireReadsLocked(Clock::time_point now) {
    while (!reads_.empty()) {
        Op& op = reads_.front();
        if (!op.plan.expired(op.done, op.lastByte, now)) return;
        completeLocked(op, ERROR_SUCCESS, op.done);
        reads_.pop_front();
    }
}

void SerialDevice::engineLoop() {
    ::pthread_setname_np(::pthread_self(), "serial-engine");
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // best effort
    for (;;) {
        // The set; the eventfd; the descriptor itself only while the set could
        // not be changed to what is pending.
        pollfd fds[3] = {{epollFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        std::optional<std::chrono::nanoseconds> timeout;
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            if (!watchLocked()) {
                fds[2].fd = backend_->pollFd();
                if (!reads_.empty()) fds[2].events |= POLLIN;
                if (!writes_.empty() && !writesHeldLocked()) fds[2].events |= POLLOUT;
            }
            timeout = pollTimeoutLocked(Clock::now());
        }
        timespec limit{};
        if (timeout) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*timeout);
            limit.tv_sec = static_cast<time_t>(seconds.count());
            limit.tv_nsec = static_cast<long>((*timeout - seconds).count());
        }
        const int ready = ::ppoll(fds, 3, timeout ? &limit : nullptr, nullptr);
        std::lock_guard lock(mu_);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        if (stopping_) return;
        if (ready < 0) continue;  // EINTR; the state is looked at afresh
        // Taken under mu_, what the set reports matches what is pending now:
        // every change of the set is made under it too.
        uint32_t events = fds[2].fd >= 0 ? static_cast<uint16_t>(fds[2].revents) : 0;
        if (fds[0].revents & POLLIN) {
            epoll_event got{};
            if (::epoll_wait(epollFd_, &got, 1, 0) == 1 && watching_) events |= got.events;
        }
        serviceReadyLocked(events);
        expireReadsLocked(Clock::now());
    }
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
