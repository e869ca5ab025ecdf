// Events and waits. One lock orders every waitable state; a waiting thread
// sleeps on its own condition variable until a state it waits for changes,
// or in poll() on the descriptor of the object that will set its event.
#include "platform/sync/Waitable.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "platform/messages/MessageQueue.h"
#include "platform/objects/TestSeams.h"
#include "platform/sync/PollingWait.h"

namespace platform {

std::mutex& waitLock() {
    static std::mutex* lock = new std::mutex;  // used by threads that may outlive statics
    return *lock;
}

Waiter::~Waiter() {
    if (wakeFd >= 0) ::close(wakeFd);
}

void Waiter::wake() {
    // The mode is read after waitLock() was released. A waiter that has left
    // poll() meanwhile looks at its objects under the lock before it sleeps
    // again, so a wake-up sent the other way is not needed; one that went
    // into poll() since has looked too. At worst a spare count is left on the
    // eventfd, and the next poll returns at once to look afresh.
    if (polling.load(std::memory_order_acquire)) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    } else {
        cv.notify_one();
    }
}

void Waitable::addWaiterLocked(const std::shared_ptr<Waiter>& waiter) {
    waiters_.push_back(waiter);
}

void Waitable::removeWaiterLocked(const Waiter* waiter) {
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                  [waiter](const auto& w) { return w.get() == waiter; }),
                   waiters_.end());
}

void Waitable::notifyLocked() {
    for (const auto& waiter : waiters_) waiter->wake();
}

void Waitable::wakeLaterLocked(Wakeups& wakeups) const {
    for (const auto& waiter : waiters_) wakeups.add(waiter);
}

void Event::set() {
    Wakeups wakeups;  // notifies after the guard has released the lock
    std::lock_guard guard(waitLock());
    setLocked(wakeups);
}

void Event::reset() {
    std::lock_guard guard(waitLock());
    resetLocked();
}

void Event::resetFor(std::weak_ptr<KernelObject> source) {
    std::lock_guard guard(waitLock());
    resetLocked();
    source_ = std::move(source);
}

namespace {

// The first object whose descriptor the wait may poll itself, and its source.
std::pair<const Waitable*, std::shared_ptr<KernelObject>> pollableLocked(Waitable* const* objects,
                                                                         size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (auto source = objects[i]->pollSourceLocked()) return {objects[i], std::move(source)};
    }
    return {nullptr, nullptr};
}

}  // namespace

std::shared_ptr<Event> lookupEvent(HANDLE handle) { return lookupAs<Event>(handle, Kind::Event); }

DWORD waitAny(Waitable* const* objects, size_t count, DWORD milliseconds, MessageQueue* queue) {
    using Clock = std::chrono::steady_clock;
    // The clock is read only for a limit that can pass while waiting.
    const bool timed = milliseconds != 0 && milliseconds != INFINITE;
    const auto deadline =
        timed ? Clock::now() + std::chrono::milliseconds(milliseconds) : Clock::time_point{};
    static thread_local const std::shared_ptr<Waiter> tWaiter = std::make_shared<Waiter>();
    const std::shared_ptr<Waiter>& waiter = tWaiter;
    // Declared before the lock: ending the polling takes the object's lock,
    // which comes before waitLock().
    PollingWait polling;
    bool pollTried = false;
    std::unique_lock lock(waitLock());
    bool registered = false;
    auto unregister = [&] {
        if (!registered) return;
        for (size_t i = 0; i < count; ++i) objects[i]->removeWaiterLocked(waiter.get());
        if (queue) queue->removeWaiterLocked(waiter.get());
    };
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            if (objects[i]->isSignaledLocked()) {
                objects[i]->consumeLocked();
                unregister();
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        }
        if (queue && queue->isSignaledLocked()) {
            unregister();
            return WAIT_OBJECT_0 + static_cast<DWORD>(count);
        }
        if (milliseconds == 0 || (timed && Clock::now() >= deadline)) {
            unregister();
            return WAIT_TIMEOUT;
        }
        if (!registered) {
            for (size_t i = 0; i < count; ++i) objects[i]->addWaiterLocked(waiter);
            if (queue) queue->addWaiterLocked(waiter);
            registered = true;
        }
        if (!pollTried) {
            pollTried = true;
            auto [event, source] = pollableLocked(objects, count);
            if (source) {
                lock.unlock();
                polling.begin(std::move(source), event, *waiter);
                lock.lock();
                continue;  // the states may have changed while the lock was let go
            }
        }
        if (polling.active()) {
            waiter->polling.store(true, std::memory_order_release);
            lock.unlock();
            const short revents =
                polling.sleep(*waiter, timed ? std::optional(deadline) : std::nullopt);
            // Out of poll() before the work: the completion it makes then
            // notifies the condition variable, which costs nothing while no
            // one sleeps on it, instead of writing the eventfd.
            lock.lock();
            waiter->polling.store(false, std::memory_order_release);
            // At its limit the kernel's poll takes a last look at the
            // descriptor, and may find news that came without a wake-up. It
            // is read before the wait returns, so the object's state is
            // settled then; but the limit has passed, and the wait ends with
            // it: news taken on that last look is no success of the wait, or
            // a caller's limit would start again.
            const bool late = timed && Clock::now() >= deadline;
            lock.unlock();
            polling.step(revents);
            lock.lock();
            if (late) {
                unregister();
                return WAIT_TIMEOUT;
            }
            continue;
        }
        if (milliseconds == INFINITE) {
            waiter->cv.wait(lock);
        } else {
            waiter->cv.wait_until(lock, deadline);
        }
    }
}

namespace {

// The objects behind a wait's handles, kept alive for the wait. Room for the
// most a wait can name sits on the stack, but only the slots in use are ever
// constructed: a wait costs no allocation and no work for slots it does not use.
class KeptObjects {
  public:
    KeptObjects() = default;
    KeptObjects(const KeptObjects&) = delete;
    KeptObjects& operator=(const KeptObjects&) = delete;
    ~KeptObjects() {
        for (DWORD i = 0; i < count_; ++i) slot(i)->~shared_ptr();
    }
    // Looks the handles up; false (last error set) when one is not waitable.
    bool collect(DWORD count, const HANDLE* handles) {
        for (DWORD i = 0; i < count; ++i) {
            auto* object = new (slot(i)) std::shared_ptr<KernelObject>(lookupHandle(handles[i]));
            ++count_;
            waitables_[i] = *object ? (*object)->asWaitable() : nullptr;
            if (!waitables_[i]) {
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
        }
        return true;
    }
    Waitable* const* waitables() const { return waitables_; }
    const KernelObject& object(DWORD i) const { return **slot(i); }

  private:
    using Kept = std::shared_ptr<KernelObject>;
    Kept* slot(DWORD i) { return reinterpret_cast<Kept*>(storage_) + i; }
    const Kept* slot(DWORD i) const { return reinterpret_cast<const Kept*>(storage_) + i; }

    alignas(Kept) unsigned char storage_[MAXIMUM_WAIT_OBJECTS * sizeof(Kept)];
    Waitable* waitables_[MAXIMUM_WAIT_OBJECTS];
    DWORD count_ = 0;
};

DWORD waitHandles(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                  bool withQueue) {
    if ((count > 0 && !handles) || count > MAXIMUM_WAIT_OBJECTS || waitAll ||
        (count == 0 && !withQueue)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KeptObjects kept;
    if (!kept.collect(count, handles)) return WAIT_FAILED;
    Waitable* const* objects = kept.waitables();
    // A look at one manual-reset event that is not set (the component's check
    // for a close request before each operation) needs neither the lock nor
    // the waiting machinery. Anything that may consume a signal takes the lock.
    if (count == 1 && milliseconds == 0 && !withQueue && kept.object(0).kind() == Kind::Event) {
        const auto* event = static_cast<const Event*>(objects[0]);
        if (event->manualReset() && !event->isSetUnlocked()) return WAIT_TIMEOUT;
    }
    std::shared_ptr<MessageQueue> queue = withQueue ? currentQueue() : nullptr;
    return waitAny(objects, count, milliseconds, queue.get());
}

}  // namespace
}  // namespace platform

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name) {  // named events are shared between processes; nothing here needs them
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (platform::testseams::TakeFault(platform::testseams::Call::CreateEvent)) return nullptr;
    return platform::registerHandle(
        std::make_shared<platform::Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto found = platform::lookupEvent(event);
    if (!found) return FALSE;
    found->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto found = platform::lookupEvent(event);
    if (!found) return FALSE;
    found->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return platform::waitHandles(1, &object, FALSE, milliseconds, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    return platform::waitHandles(count, handles, waitAll, milliseconds, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD) {
    return platform::waitHandles(count, handles, waitAll, milliseconds, true);
}
