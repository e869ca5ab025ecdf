// A blocking system call that another thread can end at once.
//
// The kernel gives some waits no descriptor to poll: a change of a serial
// port's modem lines is learnt only from the TIOCMIWAIT ioctl, which returns
// on a change or a signal. So the thread that makes such a call can be sent a
// signal of this layer's own: a real-time signal given a handler that does
// nothing and no SA_RESTART, so the call returns with EINTR. It is taken once,
// on the first call that needs it: the one the program chose (choose()), or
// else the highest real-time signal that nobody handles and that the calling
// thread does not block (a program that reads its signals from a signalfd
// blocks them). Nothing else of the process's signals is touched.
//
// The program may still take the signal over afterwards (install a handler of
// its own, with SA_RESTART the kernel restarts the call after each signal).
// So the handler is looked at before each signal is sent and in run(): once
// it is not ours, no call is started and none is signalled any more. And
// end() waits a bounded time only: a caller whose call it could not end must
// leave that call's thread to finish by itself, and keep whatever the thread
// touches (this object included) alive until then.
//
// Contract: run() on one thread at a time; end() and interrupt() from any
// other thread, at any moment. After end(), a call running then returns EINTR
// (the signal is sent again until it does, since it may come just before the
// call starts), and every later run() returns EINTR at once.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

class BlockingCall {
  public:
    BlockingCall() = default;
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // How long end() tries before it gives up.
    static constexpr std::chrono::milliseconds kEndLimit{1500};

    // Before the signal is taken: `signal` is the one to take (a real-time
    // signal), or 0 for none. False, changing nothing, when another choice
    // was taken already or `signal` is not a real-time signal.
    static bool choose(int signal);
    // False when no signal can be had (none chosen, or every real-time signal
    // is taken or blocked); takes it on the first call.
    static bool available();
    // The signal that ends a call, taken on the first call; -1 when none.
    static int signalNumber();
    // The signal was had and its handler is still this layer's.
    static bool usable();

    // `call` returns -1 with errno set on failure, as a system call does; run
    // returns its result, -1 with EINTR once end() was called, or -1 with
    // ENOSYS, without calling, when no usable signal could end it. Only the
    // signal is unblocked while the call runs.
    int run(const std::function<int()>& call);
    // True when no call runs any more; false when it gave up (after
    // kEndLimit, or at once when the signal is no longer ours) and the call
    // may still run.
    bool end();
    bool ended();
    // Sends the signal once to a call under way (it may come just before
    // the call starts, and be lost); nothing when none runs.
    void interrupt();

  private:
    std::mutex mu_;
    std::condition_variable left_;
    bool ended_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

}  // namespace platform
