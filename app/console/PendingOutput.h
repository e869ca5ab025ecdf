// Bytes on their way to a descriptor that never blocks: a pipe, a FIFO or a
// terminal whose reader may stop reading, and which must then not hold the
// console's loop (its keys and signals come through that same loop). What
// the descriptor does not take at once waits here in order; the loop waits
// for room with poll() (POLLOUT on Fd()) and writes more. A reader that has
// taken nothing of what waits for kStallMs has stopped reading.
//
// A disk file takes every byte at once, so nothing ever waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

class PendingOutput {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kStallMs = 1000;

    explicit PendingOutput(int fd) : FFd(fd) {}

    int Fd() const { return FFd; }
    size_t Size() const { return FBytes.size() - FFront; }
    bool Empty() const { return Size() == 0; }

    // Adds `bytes` behind what waits and writes what the descriptor takes
    // now. False, with errno, once a write failed for good.
    bool Put(std::string_view bytes, Clock::time_point now = Clock::now());
    // Writes what the descriptor takes now (after poll() found room).
    bool WriteSome(Clock::time_point now = Clock::now());
    // Milliseconds until the reader counts as stopped; -1 when nothing waits.
    int MsUntilStalled(Clock::time_point now = Clock::now()) const;
    // When the oldest byte that still waits was put; nothing when none waits.
    std::optional<Clock::time_point> OldestWaiting() const;
    bool Stalled(Clock::time_point now = Clock::now()) const { return MsUntilStalled(now) == 0; }
    // Waits for room and writes, for as long as the reader takes something
    // within kStallMs each time, until nothing waits; stops early when
    // `stopFd` becomes readable. What waits after it stays, for Drop.
    enum class Drained { All, Stalled, Stopped, Failed /* errno says why */ };
    Drained Drain(int stopFd);
    // Forgets what waits; returns how many bytes that was.
    size_t Drop();

  private:
    int FFd;
    std::string FBytes;
    size_t FFront = 0;                        // FBytes before this were written
    std::optional<Clock::time_point> FSince;  // when the reader last took some, while bytes wait
    // How old what waits is: the end of each put (in bytes ever put) and
    // its time, until the reader has taken that far. Puts close together
    // share a mark, which keeps the older time.
    struct Mark {
        uint64_t end;
        Clock::time_point when;
    };
    std::deque<Mark> FMarks;
    uint64_t FPut = 0, FTaken = 0;
    void Taken(size_t n);
};

// A descriptor of its own, that never blocks, for the same pipe, FIFO or
// terminal as `fd` (through /proc/self/fd): setting O_NONBLOCK on `fd`
// itself would change it for every process that shares it, the shell
// included. -1 when `fd` is something else (a disk file, a socket) or cannot
// be opened again.
int OwnNonBlockingDescriptor(int fd);
