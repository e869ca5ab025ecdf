// The far end of the line in a scenario: a real pseudo-terminal or the
// simulated device. A thread of its own writes the bytes it is asked to (the
// next ones of one stream) and reads what the component sends; the scenario can stall it, resume it
// and make it vanish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Win32Internal.h"
#include "support/Pty.h"
#include "support/SimDevice.h"
#include "support/Stream.h"

namespace testsupport {

class ScenarioFarEnd {
  public:
    // A pseudo-terminal when `sim` is false; it writes stream `sendSeed`.
    ScenarioFarEnd(bool sim, uint32_t sendSeed);
    ~ScenarioFarEnd();  // stops the thread and closes what it holds
    ScenarioFarEnd(const ScenarioFarEnd&) = delete;
    ScenarioFarEnd& operator=(const ScenarioFarEnd&) = delete;

    const std::string& Name() const { return name_; }
    // The simulated device, or nullptr on a pseudo-terminal.
    testsupport::SimDevice* Sim() const { return sim_.get(); }
    bool IsPty() const { return !sim_; }

    // Asks for `count` more bytes of the stream to be written.
    void Write(uint64_t count);
    // Drops what is still to be written and waits, within the limit, until
    // the thread is between writes; afterwards Written() stays put until the
    // next Write. False when the limit passed.
    bool Quiesce(unsigned limitMs);
    void Stall(bool stalled);
    // The far side goes away (the master closed, the peer gone).
    void Vanish();
    bool Vanished() const { return vanished_; }

    uint64_t Written() const;   // bytes of its stream taken by the line
    uint64_t Received() const;  // bytes the component sent that it read
    // Everything it read, in order, or its last `count` bytes.
    std::string Got() const;
    std::string Tail(size_t count) const;
    // Set (auto reset) whenever it read or wrote something, or ran out of
    // bytes to write: a handle for the owner's pump to wake on.
    HANDLE Activity() const { return activity_; }
    bool Idle() const;  // nothing left to write

  private:
    void Run();
    void RunPty();
    void RunSim();
    void Take(const char* bytes, size_t count);
    void Wake();

    std::shared_ptr<testsupport::SimDevice> sim_;
    std::unique_ptr<testsupport::Pty> pty_;  // the line's ends, when not simulated
    int master_ = -1;                        // pty_'s master while the thread may use it
    int wake_[2] = {-1, -1};
    std::string name_;
    HANDLE activity_ = nullptr;
    const uint32_t sendSeed_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool stalled_ = false;
    bool writing_ = false;  // the thread is in a write
    bool drop_ = false;     // Quiesce asked to drop the chunk in hand
    bool thread_done_ = false;
    uint64_t toWrite_ = 0;
    uint64_t written_ = 0;
    uint64_t received_ = 0;
    std::string got_;
    bool vanished_ = false;
    std::thread thread_;
};

}  // namespace testsupport
