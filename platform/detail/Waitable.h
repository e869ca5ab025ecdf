// Objects a thread can wait on, and the one lock that orders their states.
//
// Every waitable state (event flags, thread ends, message queues) changes only
// under waitLock(); a waiting thread registers a Waiter on each object it waits
// for and sleeps on the Waiter's condition variable, so a wait never polls.
// Whoever changes a state to signalled calls notifyLocked() on that object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/detail/KernelObject.h"

namespace platform {

std::mutex& waitLock();

struct Waiter {
    std::condition_variable cv;
};

class Waitable {
  public:
    virtual ~Waitable() = default;
    // All of these run with waitLock() held.
    virtual bool isSignaledLocked() const = 0;
    // A satisfied wait consumes the signal of an auto-reset object.
    virtual void consumeLocked() {}
    void addWaiterLocked(Waiter* waiter);
    void removeWaiterLocked(Waiter* waiter);
    void notifyLocked();

  private:
    std::vector<Waiter*> waiters_;
};

class Event final : public KernelObject, public Waitable {
  public:
    Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}
    Kind kind() const override { return Kind::Event; }
    void set();
    void reset();
    bool isSignaledLocked() const override { return state_; }
    void consumeLocked() override {
        if (!manual_) state_ = false;
    }
    // For callers that already hold waitLock().
    void setLocked() {
        state_ = true;
        notifyLocked();
    }
    void resetLocked() { state_ = false; }

  private:
    const bool manual_;
    bool state_;
};

// The event behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Event> lookupEvent(HANDLE handle);

// Waits for the first of `objects` to be signalled, or for input in `queue`
// when given (then the result is WAIT_OBJECT_0 + objects.size()).
class MessageQueue;
DWORD waitAny(const std::vector<Waitable*>& objects, DWORD milliseconds, MessageQueue* queue);

}  // namespace platform
