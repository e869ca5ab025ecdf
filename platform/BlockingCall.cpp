#include "platform/detail/BlockingCall.h"

#include <signal.h>

#include <cerrno>
#include <chrono>

namespace platform {
namespace {

void doNothing(int) {}

// The highest real-time signal that nobody in the process handles, now ours;
// -1 when there is none.
int ownSignal() {
    static const int chosen = [] {
        for (int s = SIGRTMAX; s >= SIGRTMIN; --s) {
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) != 0) continue;
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction ours {};
            ours.sa_handler = doNothing;
            ::sigemptyset(&ours.sa_mask);
            ours.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
            if (::sigaction(s, &ours, nullptr) == 0) return s;
        }
        return -1;
    }();
    return chosen;
}

}  // namespace

bool BlockingCall::available() { return ownSignal() >= 0; }

int BlockingCall::signalNumber() { return ownSignal(); }

int BlockingCall::run(const std::function<int()>& call) {
    const int signal = ownSignal();
    {
        std::lock_guard lock(mu_);
        if (ended_ || signal < 0) {
            errno = EINTR;
            return -1;
        }
        running_ = true;
        thread_ = ::pthread_self();
    }
    // The thread may have been started with the signal blocked.
    sigset_t ours;
    ::sigemptyset(&ours);
    ::sigaddset(&ours, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
    const int result = call();
    const int error = errno;
    {
        std::lock_guard lock(mu_);
        running_ = false;
    }
    left_.notify_all();
    errno = error;
    return result;
}

bool BlockingCall::ended() {
    std::lock_guard lock(mu_);
    return ended_;
}

void BlockingCall::end() {
    std::unique_lock lock(mu_);
    ended_ = true;
    // A signal that comes between run()'s bookkeeping and the call itself is
    // lost on the handler; the next one finds the call under way.
    while (running_) {
        ::pthread_kill(thread_, ownSignal());
        left_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !running_; });
    }
}

}  // namespace platform
