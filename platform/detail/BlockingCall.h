// A blocking system call that another thread can end at once.
//
// The kernel gives some waits no descriptor to poll: a change of a serial
// port's modem lines is learnt only from the TIOCMIWAIT ioctl, which returns
// on a change or a signal. So the thread that makes such a call can be sent a
// signal of this layer's own: a real-time signal that nobody in the process
// handles, given a handler that does nothing and no SA_RESTART, so the call
// returns with EINTR. The handler is installed once, on the first such call;
// nothing else of the process's signals is touched.
//
// Contract: run() on one thread at a time; end() from any other thread, at
// any moment: a call running then returns EINTR before end() returns (the
// signal is sent again until it does, since it may come just before the call
// starts), and every later run() returns EINTR at once.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

class BlockingCall {
  public:
    BlockingCall() = default;
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // False when no signal could be had (every real-time signal is taken).
    static bool available();
    // The signal that ends a call (valid when available()).
    static int signalNumber();

    // `call` returns -1 with errno set on failure, as a system call does; run
    // returns its result, or -1 with EINTR once end() was called.
    int run(const std::function<int()>& call);
    void end();
    bool ended();

  private:
    std::mutex mu_;
    std::condition_variable left_;
    bool ended_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

}  // namespace platform
