// Thread message queues: made on a thread's first look, dropped at its end.
#include "platform/messages/MessageQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>

namespace platform {
namespace {

// Keeps a message queue for each thread that has asked for one, findable by thread id so that
// others can post to it. The thread-local owner and the registry share the queue, and the registry
// has its own lock, apart from the waitLock() that guards messages. Waiters and the optional
// eventfd are woken when a queue stops being empty, and the eventfd is drained when it is empty
// again.
struct Registry {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

Registry& registry() {
    // Never deleted, so a thread that ends during process exit can still use it.
    static Registry* r = new Registry;
    return *r;
}

// Drops the thread's queue when the thread ends, whatever made it.
struct QueueOwner {
    std::shared_ptr<MessageQueue> queue;
    ~QueueOwner() {
        if (!queue) return;
        // Closed before it is unlisted: a poster that already holds the queue from queueOf then
        // gets an error instead of leaving a message no one reads.
        queue->close([](const MSG&) {});
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.queues.erase(queue->threadId());
    }
};
thread_local QueueOwner tQueue;

}  // namespace

bool QueueRoom::isSignaledLocked() const { return queue_.hasRoomLocked(); }

MessageQueue::~MessageQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MessageQueue::post(const MSG& msg) {
    Wakeups wakeups;  // notifies after the guard has released the lock
    std::lock_guard guard(waitLock());
    if (closed_) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    if (messages_.size() >= kQueueQuota) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    messages_.push_back(msg);
    if (messages_.size() == 1) {
        if (wakeFd_ >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
        wakeLaterLocked(wakeups);
    }
    return true;
}

void MessageQueue::clearWakeupLocked() {
    if (wakeFd_ >= 0 && messages_.empty()) {
        // One read resets the whole counter. Closing an empty queue finds it at 0, where the
        // non-blocking descriptor fails at once instead of hanging under the lock.
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
}

bool MessageQueue::peek(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard guard(waitLock());
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (window && it->hwnd != window) continue;
        if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) {
            continue;
        }
        *out = *it;
        if (remove) {
            // Taken before the erase: only going from 10000 to 9999 makes room where there was
            // none.
            const bool wasFull = messages_.size() == kQueueQuota;
            messages_.erase(it);
            clearWakeupLocked();
            if (wasFull) room_.notifyLocked();
        }
        return true;
    }
    return false;
}

void MessageQueue::close(const std::function<void(const MSG&)>& each) {
    std::deque<MSG> left;
    {
        std::lock_guard guard(waitLock());
        closed_ = true;
        // Moved out so that the callback runs without waitLock() and may use queues itself.
        left.swap(messages_);
        clearWakeupLocked();
        room_.notifyLocked();
    }
    for (const MSG& msg : left) each(msg);
}

int MessageQueue::wakeupFd() {
    std::lock_guard guard(waitLock());
    if (wakeFd_ < 0) {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Messages posted before the descriptor existed wrote nothing to it, so it starts readable
        // for them.
        if (wakeFd_ >= 0 && !messages_.empty()) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
    }
    return wakeFd_;
}

std::shared_ptr<MessageQueue> currentQueue() {
    if (!tQueue.queue) {
        auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.queues[queue->threadId()] = queue;
        tQueue.queue = std::move(queue);
    }
    return tQueue.queue;
}

std::shared_ptr<MessageQueue> queueOf(DWORD threadId) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

void dropCurrentQueue() {
    // The local owner's destructor does the drop; tQueue is left empty, so a later currentQueue
    // makes a new queue.
    QueueOwner owner;
    owner.queue = std::move(tQueue.queue);
}

}  // namespace platform

int GetQueueWakeupFd() { return platform::currentQueue()->wakeupFd(); }
