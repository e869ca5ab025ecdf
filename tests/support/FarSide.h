// The far end of a line, on a real pseudo-terminal whose master the test
// holds (a Pty). Made plainly, it is the far side of a program that opens the
// port in its own time: raw, its slave held open by the test too, so that its
// reads wait for the program instead of failing (EIO); a plain descriptor
// takes no lock, and the program's exclusive opening still works. Made with
// streams, once started a thread of its own streams bytes of one stream into
// the master and checks what the other end sends against another, both as
// fast as the device allows. It can vanish (close the master, as a USB
// adapter that is pulled out) once it has written a given number of bytes,
// or send nothing at all. It ends by itself when the line is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "platform/Win32Internal.h"
#include "support/Pty.h"
#include "support/StreamCheck.h"

namespace testsupport {

class FarSide : public Pty {
  public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    // The far side of a program: no stream.
    FarSide();
    // Writes stream `sendSeed` (at most `sendLimit` bytes; then it vanishes
    // when `vanish`, else goes on only reading) and checks stream
    // `expectSeed`, once started. The line is left as whoever opens the slave
    // sets it; open it before Start: a master whose slave was never opened
    // reports a hang-up.
    FarSide(uint32_t sendSeed, uint32_t expectSeed, uint64_t sendLimit = kNever,
            bool vanish = false);
    ~FarSide();  // stops and joins
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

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
    // What the other end sent, as checked; read it after Finish().
    const StreamCheck& Incoming() const { return incoming_; }

  private:
    FarSide(PtyOptions options, uint32_t sendSeed, uint32_t expectSeed, uint64_t sendLimit,
            bool vanish);
    void Run();
    bool ReadSome(int master);

    const ByteStream outgoing_;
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

// Reads exactly `count` bytes from the far side.
std::string FarSideReads(Pty& peer, size_t count);

}  // namespace testsupport
