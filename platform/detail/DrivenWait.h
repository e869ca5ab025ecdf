// A wait that does a device's work itself.
//
// A thread about to sleep until a pending read's or write's event is set can
// instead sleep in poll() on the device's descriptor (and on its own eventfd,
// through which every other wake-up of the wait arrives) and finish the
// operation when the bytes come, the line takes more, or a read's time-out
// ends. The chunk then costs no wake-up of the device's engine and no
// hand-over from the engine to the waiting thread.
//
// The device's lock is taken only with waitLock() released (a completion sets
// the event under the device's lock, which takes waitLock()).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/detail/KernelObject.h"

namespace platform {

class Waitable;
struct Waiter;

// What a waiting thread polls for a device, and until when.
struct DriveWatch {
    bool writes = false;  // which of the device's queues the thread drives
    int fd = -1;
    short events = 0;
    std::optional<std::chrono::steady_clock::time_point> due;
};

class WaitDriver {
  public:
    virtual ~WaitDriver() = default;
    // Takes the work over for the operation whose record's event is `event`;
    // false when there is none to take (done, not first in line, or another
    // thread has it).
    virtual bool beginDrive(const Waitable* event, DriveWatch& watch) = 0;
    // The poll returned `revents` (0 at a time limit or a wake-up): does what
    // they call for. False once nothing is left to drive.
    virtual bool driveStep(short revents, DriveWatch& watch) = 0;
    // Hands the work back to the device's engine.
    virtual void endDrive(const DriveWatch& watch) = 0;
};

// One wait's drive. Every call runs with waitLock() released.
class DrivenWait {
  public:
    using Clock = std::chrono::steady_clock;
    DrivenWait() = default;
    DrivenWait(const DrivenWait&) = delete;
    DrivenWait& operator=(const DrivenWait&) = delete;
    ~DrivenWait() { end(); }

    // Takes the work for `event` over when it can; active() then says so.
    void begin(std::shared_ptr<KernelObject> source, const Waitable* event, Waiter& waiter);
    bool active() const { return driver_ != nullptr; }
    // Sleeps until the descriptor is ready, the waiter is woken, or the
    // device's time limit or `deadline` passes; the descriptor's revents.
    short sleep(Waiter& waiter, std::optional<Clock::time_point> deadline);
    // Does the device's work for `revents`; ends the drive once none is left.
    void step(short revents);
    void end();

  private:
    std::shared_ptr<KernelObject> source_;  // keeps the device alive meanwhile
    WaitDriver* driver_ = nullptr;
    DriveWatch watch_;
};

}  // namespace platform
