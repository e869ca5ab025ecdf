// A wait that reads its object's descriptor itself.
//
// An object with no thread of its own (the folder watch) lets the thread that
// waits for its event sleep in poll() on its descriptor (and on the thread's
// own eventfd, through which every other wake-up of the wait arrives) and do
// the reading when the descriptor is ready. The waiting thread is then the
// descriptor's only reader, and an idle object costs no wake-up.
//
// The object's lock is taken only with waitLock() released (setting the event
// under the object's lock takes waitLock()).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/objects/KernelObject.h"

namespace platform {

class Waitable;
struct Waiter;

// What a waiting thread polls for an object, and until when.
struct PollTarget {
    int fd = -1;
    short events = 0;
    std::optional<std::chrono::steady_clock::time_point> due;
};

class PollSource {
  public:
    virtual ~PollSource() = default;
    // Takes the reading over until `event` is set; false when there is none
    // to take (the event is as good as set, or the object failed).
    virtual bool beginPoll(const Waitable* event, PollTarget& watch) = 0;
    // The poll returned `revents` (0 at a time limit or a wake-up): does what
    // they call for. False once nothing is left to poll for.
    virtual bool pollStep(short revents, PollTarget& watch) = 0;
    // The wait ends another way: the reading is given up.
    virtual void endPoll(const PollTarget& watch) = 0;
};

// One wait's polling. Every call runs with waitLock() released.
class PollingWait {
  public:
    using Clock = std::chrono::steady_clock;
    PollingWait() = default;
    PollingWait(const PollingWait&) = delete;
    PollingWait& operator=(const PollingWait&) = delete;
    ~PollingWait() { end(); }

    // Takes the work for `event` over when it can; active() then says so.
    void begin(std::shared_ptr<KernelObject> source, const Waitable* event, Waiter& waiter);
    bool active() const { return polled_ != nullptr; }
    // Sleeps until the descriptor is ready, the waiter is woken, or the
    // object's time limit or `deadline` passes; the descriptor's revents.
    short sleep(Waiter& waiter, std::optional<Clock::time_point> deadline);
    // Does the object's work for `revents`; ends the polling once none is left.
    void step(short revents);
    void end();

  private:
    std::shared_ptr<KernelObject> source_;  // keeps the object alive meanwhile
    PollSource* polled_ = nullptr;
    PollTarget target_;
};

}  // namespace platform
