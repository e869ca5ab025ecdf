// The far end of a line for fault tests, on a real pseudo-terminal: once
// started, a thread of its own streams bytes of one stream into the master and
// checks what the component sends against another, both as fast as the
// device allows. It can vanish (close the master, as a USB adapter that is
// pulled out) once it has written a given number of bytes, or send nothing at
// all. It ends by itself when the component closes the line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "Stream.h"
#include "platform/Win32Internal.h"
#include "support/Pty.h"

namespace testsupport {

class FarSide {
  public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    // Writes stream `sendSeed` (at most `sendLimit` bytes; then it vanishes
    // when `vanish`, else goes on only reading) and checks stream `expectSeed`.
    FarSide(uint32_t sendSeed, uint32_t expectSeed, uint64_t sendLimit = kNever,
            bool vanish = false);
    ~FarSide();  // stops and joins
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    // The port name to give the component; open it before Start: a master
    // whose slave was never opened reports a hang-up.
    const std::string& SlavePath() const { return peer_.SlavePath(); }
    void Start();
    // Stops the thread and waits for it; afterwards Incoming() is complete.
    void Finish();

    // Set when the far side has vanished, been stopped, or seen the line close.
    HANDLE Done() const { return done_; }
    bool Vanished() const { return vanished_.load(); }
    // Taken just before it closed the master (valid once Vanished()).
    std::chrono::steady_clock::time_point VanishedAt() const { return vanishedAt_; }
    uint64_t Written() const { return written_.load(); }
    uint64_t Received() const { return received_.load(); }
    // What the component sent, as checked; read it after Finish().
    const StreamCheck& Incoming() const { return incoming_; }

  private:
    void Run();
    bool ReadSome(int master);

    testsupport::Pty peer_;
    const uint32_t sendSeed_;
    const uint64_t sendLimit_;
    const bool vanish_;
    StreamCheck incoming_;
    int stop_[2] = {-1, -1};
    HANDLE done_;
    std::atomic<bool> vanished_{false};
    std::chrono::steady_clock::time_point vanishedAt_{};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

}  // namespace testsupport
