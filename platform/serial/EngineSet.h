// What a serial device's engine sleeps on: an epoll set that holds the
// device's descriptor while an operation is pending (input for reads, output
// for writes; hang-ups are reported regardless), and an eventfd through which
// the device wakes it for anything else.
//
// The set changes only under the device's lock (the device keeps it
// GUARDED_BY); the sleep itself runs without the lock, on a copy of what to
// sleep on (Sleep), and what it saw is read back under the lock, so it
// matches what is pending then: every change of the set is made under it too.
// The limit is exact to the nanosecond (hence ppoll on the set rather than
// epoll_wait).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

class EngineSet {
  public:
    EngineSet() = default;
    ~EngineSet();
    EngineSet(const EngineSet&) = delete;
    EngineSet& operator=(const EngineSet&) = delete;

    // Makes the set and the eventfd; false with the last error set.
    bool open();
    // Brings the set in line with what is pending: `fd` in it with `events`
    // while `want`, out of it otherwise. False when epoll refuses; the engine
    // then polls the descriptor itself.
    bool update(int fd, bool want, uint32_t events);
    // Wakes the engine.
    void wake() const;

    struct Sleep {
        // The set, the eventfd, and the descriptor itself while the set could
        // not hold it (fd -1 otherwise).
        pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
        std::optional<std::chrono::nanoseconds> limit;  // none: until woken
    };
    Sleep sleepOn(int fallbackFd, short fallbackEvents,
                  std::optional<std::chrono::nanoseconds> limit) const;
    // Sleeps, without the device's lock; ppoll's result.
    static int sleep(Sleep& sleep);
    // After a sleep: takes the wake-up and says what the descriptor reported
    // (from the set while it holds the descriptor).
    uint32_t seen(const Sleep& sleep);

  private:
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool holds_ = false;   // the descriptor is in the set
    uint32_t events_ = 0;  // with these events
};

}  // namespace platform
