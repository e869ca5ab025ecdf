// A thread's message queue.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "platform/sync/Waitable.h"

namespace platform {

constexpr size_t kQueueQuota = 10000;

class MessageQueue;

// Signalled while the queue can take another message (or is closed, so that a
// waiter learns its post will fail).
class QueueRoom final : public Waitable {
  public:
    explicit QueueRoom(const MessageQueue& queue) : queue_(queue) {}
    bool isSignaledLocked() const override;

  private:
    const MessageQueue& queue_;
};

class MessageQueue final : public Waitable {
  public:
    explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}
    ~MessageQueue() override;
    DWORD threadId() const { return threadId_; }

    // Fails with ERROR_NOT_ENOUGH_QUOTA when full, ERROR_INVALID_THREAD_ID when closed.
    bool post(const MSG& msg);
    // Takes (or peeks) the first message for `window` (any when null) in the range.
    bool peek(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove);
    // Refuses later posts and hands every message still queued to `each`.
    void close(const std::function<void(const MSG&)>& each);
    int wakeupFd();

    bool isSignaledLocked() const override { return !messages_.empty(); }
    bool hasRoomLocked() const { return closed_ || messages_.size() < kQueueQuota; }
    QueueRoom& room() { return room_; }

  private:
    void clearWakeupLocked();
    const DWORD threadId_;
    std::deque<MSG> messages_;
    bool closed_ = false;
    int wakeFd_ = -1;
    QueueRoom room_{*this};
};

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> currentQueue();
// The queue of another thread, or null when it has none.
std::shared_ptr<MessageQueue> queueOf(DWORD threadId);
// Drops the calling thread's queue (at its end).
void dropCurrentQueue();

}  // namespace platform
