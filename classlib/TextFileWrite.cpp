#include "classlib/TextFileWrite.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace classlib_internal {
namespace {

// Holds SIGPIPE back from the calling thread while it lives, and takes back
// the one that a write to a pipe without a reader raised, so that the write
// fails with EPIPE and the program goes on, whatever the program does with
// the signal. A SIGPIPE that was pending before is left as it was.
class TPipeSignalHeld {
  public:
    TPipeSignalHeld() {
        sigemptyset(&FPipe);
        sigaddset(&FPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FPipe, &FSaved);
        sigset_t pending;
        sigemptyset(&pending);
        FPendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~TPipeSignalHeld() { pthread_sigmask(SIG_SETMASK, &FSaved, nullptr); }
    TPipeSignalHeld(const TPipeSignalHeld&) = delete;
    TPipeSignalHeld& operator=(const TPipeSignalHeld&) = delete;

    // After a write failed with EPIPE: the signal it raised is taken, without
    // waiting. Keeps errno.
    void TakeRaised() {
        if (FPendingBefore) return;
        const int saved = errno;
        const timespec none{};
        while (sigtimedwait(&FPipe, nullptr, &none) < 0 && errno == EINTR) {
        }
        errno = saved;
    }

  private:
    sigset_t FPipe;
    sigset_t FSaved;
    bool FPendingBefore = false;
};

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

TWriteOutcome WriteWaiting(int fd, const char* data, size_t size) {
    TWriteOutcome outcome;
    while (outcome.written < size) {
        const ssize_t n = ::write(fd, data + outcome.written, size - outcome.written);
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome.error = errno;
            return outcome;
        }
        if (n == 0) {  // the system takes no more: as full as a disk can be
            outcome.error = ENOSPC;
            return outcome;
        }
        outcome.written += static_cast<size_t>(n);
    }
    return outcome;
}

TWriteOutcome WriteWithin(int fd, const char* data, size_t size, int limitMs) {
    TWriteOutcome outcome;
    TPipeSignalHeld held;
    const auto start = std::chrono::steady_clock::now();
    while (outcome.written < size) {
        const ssize_t n = ::write(fd, data + outcome.written, size - outcome.written);
        if (n > 0) {
            outcome.written += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {  // as in WriteWaiting
            outcome.error = ENOSPC;
            return outcome;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno == EPIPE) held.TakeRaised();
            outcome.error = errno;
            return outcome;
        }
        // Full: wait for room within the limit.
        const long long left = limitMs - MillisecondsSince(start);
        if (left <= 0) return outcome;
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace classlib_internal
