// A waiting thread doing a device's work itself: see DrivenWait.h.
#include "platform/detail/DrivenWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/detail/Waitable.h"

namespace platform {
namespace {

timespec limitUntil(DrivenWait::Clock::time_point until) {
    const auto left = until - DrivenWait::Clock::now();
    if (left <= DrivenWait::Clock::duration::zero()) return timespec{};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

}  // namespace

void DrivenWait::begin(std::shared_ptr<KernelObject> source, const Waitable* event,
                       Waiter& waiter) {
    if (waiter.wakeFd < 0) {
        waiter.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (waiter.wakeFd < 0) return;  // the wait sleeps as any other
        // A read's interval ends on this thread's timer now, as exact as the
        // engine's (best effort).
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    WaitDriver* driver = source->asDriver();
    if (!driver || !driver->beginDrive(event, watch_)) return;
    source_ = std::move(source);
    driver_ = driver;
}

short DrivenWait::sleep(Waiter& waiter, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{watch_.fd, watch_.events, 0}, {waiter.wakeFd, POLLIN, 0}};
    std::optional<Clock::time_point> until = watch_.due;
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

void DrivenWait::step(short revents) {
    if (driver_ && !driver_->driveStep(revents, watch_)) end();
}

void DrivenWait::end() {
    if (!driver_) return;
    driver_->endDrive(watch_);
    driver_ = nullptr;
    source_.reset();
}

}  // namespace platform
