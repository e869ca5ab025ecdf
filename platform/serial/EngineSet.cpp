// What a serial device's engine sleeps on: see EngineSet.h.
#include "platform/serial/EngineSet.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/objects/ErrorTable.h"

namespace platform {

// Pairs an epoll descriptor with an eventfd so that one ppoll can wait for the device and for a
// wake-up. open() makes both, and update() records in holds_ and events_ what the kernel was last
// told. sleepOn() copies the descriptors into a Sleep, sleep() blocks on that copy without
// touching a member, and seen() turns the outcome into event bits. Only the two descriptors made
// here are closed here; the device's own stays with its owner.
EngineSet::~EngineSet() {
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool EngineSet::open() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        setLastErrorFromErrno();
        return false;
    }
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) {
        setLastErrorFromErrno();
        return false;
    }
    return true;
}

bool EngineSet::update(int fd, bool want, uint32_t events) {
    if (epollFd_ < 0) return !want;
    // The descriptor itself is not compared, so a caller must pass the same fd for as long as the
    // set holds it.
    if (want == holds_ && (!want || events == events_)) return true;
    if (!want) {
        // Hang-ups are reported whatever the events asked: out of the set, so
        // that a line gone while nothing is pending does not wake the engine.
        if (fd >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        holds_ = false;
        events_ = 0;
        return true;
    }
    epoll_event change{};
    change.events = events;
    change.data.u64 = 0;
    // A refusal leaves holds_ and events_ as they were, so the next call with the same wish tries
    // again.
    if (::epoll_ctl(epollFd_, holds_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &change) != 0) {
        return false;
    }
    holds_ = true;
    events_ = events;
    return true;
}

void EngineSet::wake() const {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

EngineSet::Sleep EngineSet::sleepOn(int fallbackFd, short fallbackEvents,
                                    std::optional<std::chrono::nanoseconds> limit) const {
    Sleep sleep;
    sleep.fds[0] = {epollFd_, POLLIN, 0};
    sleep.fds[1] = {wakeFd_, POLLIN, 0};
    sleep.fds[2] = {fallbackFd, fallbackEvents, 0};
    sleep.limit = limit;
    return sleep;
}

int EngineSet::sleep(Sleep& sleep) {
    timespec limit{};
    if (sleep.limit) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*sleep.limit);
        limit.tv_sec = static_cast<time_t>(seconds.count());
        // The remainder below a second: a limit of 1.5 s gives tv_sec 1 and tv_nsec 500000000.
        limit.tv_nsec = static_cast<long>((*sleep.limit - seconds).count());
    }
    return ::ppoll(sleep.fds, 3, sleep.limit ? &limit : nullptr, nullptr);
}

uint32_t EngineSet::seen(const Sleep& sleep) {
    // Reading sets the eventfd's counter back to 0, so several wakes merge into one; left unread,
    // it would end the next sleep at once.
    if (sleep.fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    uint32_t events = sleep.fds[2].fd >= 0 ? static_cast<uint16_t>(sleep.fds[2].revents) : 0;
    if (sleep.fds[0].revents & POLLIN) {
        epoll_event got{};
        // The set may have changed since the sleep, so it is asked again without waiting, and one
        // slot is enough for its single descriptor.
        if (::epoll_wait(epollFd_, &got, 1, 0) == 1 && holds_) events |= got.events;
    }
    return events;
}

}  // namespace platform
