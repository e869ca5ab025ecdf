// Objects a thread can wait on, and the one lock that orders their states.
//
// Every waitable state (event flags, thread ends, message queues) changes only
// under waitLock(); a waiting thread registers a Waiter on each object it waits
// for and sleeps on the Waiter's condition variable, so a wait never polls.
// Whoever changes a state to signalled calls notifyLocked() on that object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <initializer_list>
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
    Waitable* asWaitable() override { return this; }
    void set();
    void reset();
    bool isSignaledLocked() const override { return state_.load(std::memory_order_relaxed); }
    void consumeLocked() override {
        if (!manual_) state_.store(false, std::memory_order_relaxed);
    }
    // For callers that already hold waitLock().
    void setLocked() {
        state_.store(true, std::memory_order_release);
        notifyLocked();
    }
    void resetLocked() { state_.store(false, std::memory_order_release); }

    bool manualReset() const { return manual_; }
    // The state read without waitLock(): it changes only under the lock, so
    // this is the state as of some moment during the call. Good enough to
    // answer "not set" to a zero-limit wait; consuming needs the lock.
    bool isSetUnlocked() const { return state_.load(std::memory_order_acquire); }

  private:
    const bool manual_;
    std::atomic<bool> state_;
};

// The event behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<Event> lookupEvent(HANDLE handle);

// Waits for the first of `objects` to be signalled, or for input in `queue`
// when given (then the result is WAIT_OBJECT_0 + objects.size()).
class MessageQueue;
DWORD waitAny(Waitable* const* objects, size_t count, DWORD milliseconds, MessageQueue* queue);
inline DWORD waitAny(std::initializer_list<Waitable*> objects, DWORD milliseconds,
                     MessageQueue* queue) {
    return waitAny(objects.begin(), objects.size(), milliseconds, queue);
}

}  // namespace platform
