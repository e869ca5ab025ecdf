// Looks at a serial device's engine thread from outside, through /proc: how
// often it has gone to sleep, and whether it sleeps now.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

class EngineProbe {
  public:
    // Finds the process's engine thread (named "serial-engine"); there must
    // be exactly one, so open one device only. The engine of a device closed
    // just before may still be listed for a moment after it was joined (the
    // kernel reaps a thread after waking its joiner): waits up to `limit` for
    // it to go.
    explicit EngineProbe(std::chrono::milliseconds limit) : EngineProbe(limit, "serial-engine") {}
    // The same for any thread by its name, e.g. one a test named to watch it
    // wait.
    EngineProbe(std::chrono::milliseconds limit, const std::string& threadName);
    bool Found() const { return tid_ > 0; }
    // Its voluntary context switches so far (-1 when unreadable).
    long VoluntarySwitches() const;
    // The processor time it has used so far, in clock ticks (-1 when
    // unreadable): a thread that spins instead of sleeping shows here.
    long CpuTicks() const;
    // Waits until it sleeps in poll with every wake-up consumed (no eventfd of
    // the process holds a count); false when `limit` passed first.
    bool WaitAsleep(std::chrono::milliseconds limit) const;
    // Waits until it sleeps on a condition variable or lock (a futex): a
    // thread that only waits, where one that polls a descriptor would be in
    // poll; false when `limit` passed first.
    bool WaitAsleepOnFutex(std::chrono::milliseconds limit) const;

  private:
    // The system call it is blocked in, or -1 while it runs.
    long BlockedIn() const;
    bool AsleepInPoll() const;
    int tid_ = -1;
};

}  // namespace testsupport
