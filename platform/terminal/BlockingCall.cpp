/*
 * Runs a blocking call so that another thread can break it off with a signal. The signal is one
 * for the whole process and is settled by the first ownSignal(); run(), end(), interrupt() and the
 * query functions all go through it, so choose() has to come before them. run() records its thread
 * under mu_, and end() and interrupt() signal that thread only while running_ is set.
 */
#include "platform/terminal/BlockingCall.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/Win32Internal.h"

namespace platform {
namespace {

void doNothing(int) {}

constexpr int kAutomatic = -1;

std::mutex choiceMu;
int wanted = kAutomatic;  // the program's choice: a signal, 0 for none
// Set even when no signal could be had, so the outcome, -1 included, is final.
bool taken = false;
int ours = -1;

bool isRealTime(int signal) { return signal >= SIGRTMIN && signal <= SIGRTMAX; }

bool install(int signal) {
    struct sigaction action {};
    action.sa_handler = doNothing;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    return ::sigaction(signal, &action, nullptr) == 0;
}

// The highest real-time signal that nobody handles and the calling thread
// does not block; -1 when there is none.
int pickFree() {
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    for (int s = SIGRTMAX; s >= SIGRTMIN; --s) {
        if (::sigismember(&blocked, s) == 1) continue;
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0) continue;
        // An ignored signal counts as taken too: only SIG_DFL passes.
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        if (install(s)) return s;
    }
    return -1;
}

int ownSignal() {
    std::lock_guard lock(choiceMu);
    if (!taken) {
        if (wanted == kAutomatic) {
            ours = pickFree();
        } else if (wanted > 0 && install(wanted)) {
            ours = wanted;
        }
        taken = true;
    }
    return ours;
}

bool stillOurs(int signal) {
    struct sigaction now {};
    if (signal < 0 || ::sigaction(signal, nullptr, &now) != 0) return false;
    return !(now.sa_flags & SA_SIGINFO) && now.sa_handler == doNothing;
}

}  // namespace

bool BlockingCall::choose(int signal) {
    if (signal != 0 && !isRealTime(signal)) return false;
    std::lock_guard lock(choiceMu);
    // Repeating the settled choice succeeds: with `ours` at -1, choose(0) is true and any
    // real-time signal is refused.
    if (taken) return ours == (signal == 0 ? -1 : signal);
    wanted = signal;
    return true;
}

bool BlockingCall::available() { return ownSignal() >= 0; }

int BlockingCall::signalNumber() { return ownSignal(); }

bool BlockingCall::usable() { return stillOurs(ownSignal()); }

int BlockingCall::run(const std::function<int()>& call) {
    const int signal = ownSignal();
    {
        std::lock_guard lock(mu_);
        if (ended_) {
            errno = EINTR;
            return -1;
        }
        // Taken over by the program: nothing could end the call.
        if (!stillOurs(signal)) {
            errno = ENOSYS;
            return -1;
        }
        // Set under the same lock as the ended_ check, so end() either sees this call running or
        // has already made run() return above.
        running_ = true;
        thread_ = ::pthread_self();
    }
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
    const int result = call();
    // Saved because the unmasking, locking and notifying below may overwrite errno.
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    {
        std::lock_guard lock(mu_);
        // Cleared under mu_ before this thread can leave run(), so pthread_kill() under that lock
        // never gets the id of a thread that has ended.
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

bool BlockingCall::end() {
    const int signal = ownSignal();
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    std::unique_lock lock(mu_);
    ended_ = true;
    // A signal that comes between run()'s bookkeeping and the call itself is
    // lost on the handler; the next one finds the call under way.
    while (running_) {
        if (!stillOurs(signal) || std::chrono::steady_clock::now() >= deadline) return false;
        ::pthread_kill(thread_, signal);
        // The wait releases mu_, which run() needs to clear running_; after 1 ms without that the
        // loop sends again, until kEndLimit.
        left_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !running_; });
    }
    return true;
}

void BlockingCall::interrupt() {
    const int signal = ownSignal();
    std::lock_guard lock(mu_);
    if (running_ && !ended_ && stillOurs(signal)) ::pthread_kill(thread_, signal);
}

}  // namespace platform

BOOL SetModemWaitSignal(int signal) {
    if (signal != 0 && (signal < SIGRTMIN || signal > SIGRTMAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The range was checked above, so a refusal here means the signal was already settled
    // differently.
    if (!platform::BlockingCall::choose(signal)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
