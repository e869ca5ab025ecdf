// Objects a thread can wait on, and the one lock that orders their states.
//
// Every waitable state (event flags, thread ends, message queues) changes only
// under waitLock(); a waiting thread registers a Waiter on each object it waits
// for and sleeps on the Waiter's condition variable, or in poll() while it
// reads an object's descriptor itself (PollingWait.h), so a wait never polls.
// Whoever changes a state to signalled calls notifyLocked() on that object, or,
// on the paths every transfer takes, wakeLaterLocked() with a Wakeups that
// notifies once waitLock() is released: a waiter woken while the lock is still
// held would only wake to sleep again on the lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/objects/KernelObject.h"

namespace platform {

std::mutex& waitLock();

// Each thread has one, for all its waits; shared, so that a notification made
// after waitLock() is released finds it alive even when its thread has moved
// on or ended. A notification that comes late wakes a later wait of the same
// thread, which looks at its objects again and sleeps on.
struct Waiter {
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();
    // Wakes the thread, whichever way it sleeps now.
    void wake();

    std::condition_variable cv;
    // While `polling` (changed only under waitLock()), the thread sleeps in
    // poll() on wakeFd (an eventfd made at its first such sleep) instead.
    int wakeFd = -1;
    std::atomic<bool> polling{false};
};

// The waiters to notify once waitLock() is released. Declared before the
// lock's guard, it outlives the guard: its destructor notifies.
class Wakeups {
  public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() {
        for (size_t i = 0; i < count_ && i < few_.size(); ++i) few_[i]->wake();
        for (const auto& waiter : more_) waiter->wake();
    }
    void add(const std::shared_ptr<Waiter>& waiter) {
        if (count_ < few_.size()) {
            few_[count_] = waiter;
        } else {
            more_.push_back(waiter);
        }
        ++count_;
    }

  private:
    std::array<std::shared_ptr<Waiter>, 2> few_;  // one waiter is the rule
    std::vector<std::shared_ptr<Waiter>> more_;
    size_t count_ = 0;
};

class Waitable {
  public:
    virtual ~Waitable() = default;
    // All of these run with waitLock() held.
    virtual bool isSignaledLocked() const = 0;
    // A satisfied wait consumes the signal of an auto-reset object.
    virtual void consumeLocked() {}
    // The object whose work a waiter may do itself until this one is
    // signalled (PollingWait.h), or null.
    virtual std::shared_ptr<KernelObject> pollSourceLocked() const { return nullptr; }
    void addWaiterLocked(const std::shared_ptr<Waiter>& waiter);
    void removeWaiterLocked(const Waiter* waiter);
    void notifyLocked();
    // As notifyLocked(), the notifications made by `wakeups` when it ends.
    void wakeLaterLocked(Wakeups& wakeups) const;

  private:
    std::vector<std::shared_ptr<Waiter>> waiters_;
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
    void setLocked(Wakeups& wakeups) {
        state_.store(true, std::memory_order_release);
        source_.reset();
        wakeLaterLocked(wakeups);
    }
    void resetLocked() { state_.store(false, std::memory_order_release); }
    // Resets the event for news that `source` will bring; a thread that waits
    // for the event may poll the source's descriptor itself (PollingWait.h).
    // Setting the event forgets the source.
    void resetFor(std::weak_ptr<KernelObject> source);
    std::shared_ptr<KernelObject> pollSourceLocked() const override { return source_.lock(); }

    bool manualReset() const { return manual_; }
    // The state read without waitLock(): it changes only under the lock, so
    // this is the state as of some moment during the call. Good enough to
    // answer "not set" to a zero-limit wait; consuming needs the lock.
    bool isSetUnlocked() const { return state_.load(std::memory_order_acquire); }

  private:
    const bool manual_;
    std::atomic<bool> state_;
    std::weak_ptr<KernelObject> source_;  // under waitLock()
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
