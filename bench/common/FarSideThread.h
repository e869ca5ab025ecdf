// The thread that plays the far side of one or more pseudo-terminals. Its body
// polls the masters together with stopFd(), and returns when that becomes
// readable. Declare it as the last member of its owner, so it is joined before
// the state its body uses goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace bench {

class FarSideThread {
  public:
    FarSideThread();
    ~FarSideThread();
    FarSideThread(const FarSideThread&) = delete;
    FarSideThread& operator=(const FarSideThread&) = delete;

    void start(std::function<void()> body);
    // Tells the body to return and joins it; idempotent.
    void stop();
    int stopFd() const { return stopFd_; }
    // CPU time the thread has used so far, also after it has ended.
    int64_t cpuNs() const;

  private:
    int stopFd_ = -1;
    std::atomic<int64_t> endCpuNs_{-1};
    std::thread thread_;
};

}  // namespace bench
