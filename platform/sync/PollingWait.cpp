// A waiting thread reading its object's descriptor itself: see PollingWait.h.
#include "platform/sync/PollingWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/sync/Waitable.h"

namespace platform {
namespace {

timespec limitUntil(PollingWait::Clock::time_point until) {
    const auto left = until - PollingWait::Clock::now();
    if (left <= PollingWait::Clock::duration::zero()) return timespec{};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

}  // namespace

void PollingWait::begin(std::shared_ptr<KernelObject> source, const Waitable* event,
                        Waiter& waiter) {
    if (waiter.wakeFd < 0) {
        waiter.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (waiter.wakeFd < 0) return;  // the wait sleeps as any other
        // A read's interval ends on this thread's timer now, as exact as the
        // engine's (best effort).
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    PollSource* polled = source->asPollSource();
    if (!polled || !polled->beginPoll(event, target_)) return;
    source_ = std::move(source);
    polled_ = polled;
}

short PollingWait::sleep(Waiter& waiter, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{target_.fd, target_.events, 0}, {waiter.wakeFd, POLLIN, 0}};
    std::optional<Clock::time_point> until = target_.due;
    if (deadline && (!until || *deadline < *until)) until = deadline;
    timespec limit{};
    if (until) limit = limitUntil(*until);
    const int ready = ::ppoll(fds, 2, until ? &limit : nullptr, nullptr);
    if (ready <= 0) return 0;  // a time limit, or EINTR: the caller looks afresh
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(waiter.wakeFd, &count, sizeof count);
    }
    return fds[0].revents;
}

void PollingWait::step(short revents) {
    if (polled_ && !polled_->pollStep(revents, target_)) end();
}

void PollingWait::end() {
    if (!polled_) return;
    polled_->endPoll(target_);
    polled_ = nullptr;
    source_.reset();
}

}  // namespace platform
