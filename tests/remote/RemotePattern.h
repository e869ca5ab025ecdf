// The bytes the remote-port tests stream: every byte value in each block of
// 4 KiB, after a run of 0xFF (the Telnet escape) of a length that changes
// from block to block up to 1 KiB, so that runs of it straddle every TCP
// segment and read chunk; the rest of the block is a hash of the offset.
// And the far end on the server's pseudo-terminal, in a thread of its own,
// streaming one such stream into the master and checking another coming out.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/Win32Internal.h"

namespace remotetest {

inline uint8_t PatternByte(uint64_t offset, uint32_t seed) {
    const uint64_t block = offset / 4096;
    uint64_t at = offset % 4096;
    const uint64_t run = (block * 131 + seed) % 1024;
    if (at < run) return 0xFF;
    at -= run;
    if (at < 256) return static_cast<uint8_t>(at + seed);
    uint64_t x = (offset + seed) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<uint8_t>(x >> 24);
}

// Checks bytes as they come against the stream `seed` from offset 0.
class PatternCheck {
  public:
    explicit PatternCheck(uint32_t seed) : seed_(seed) {}
    void Take(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] != PatternByte(taken_ + i, seed_) && firstWrong_ < 0) {
                firstWrong_ = static_cast<int64_t>(taken_ + i);
            }
        }
        taken_ += count;
    }
    uint64_t Taken() const { return taken_; }
    // -1 while every byte was the one due.
    int64_t FirstWrong() const { return firstWrong_; }

  private:
    uint32_t seed_;
    uint64_t taken_ = 0;
    int64_t firstWrong_ = -1;
};

// Writes `total` bytes of stream `sendSeed` into the master `fd` (non-blocking)
// and checks what comes out of it against `expectSeed`, until stopped.
class PatternPeer {
  public:
    PatternPeer(int fd, uint32_t sendSeed, uint32_t expectSeed, uint64_t total)
        : fd_(fd), sendSeed_(sendSeed), total_(total), incoming_(expectSeed) {
        thread_ = std::thread([this] { Run(); });
    }
    ~PatternPeer() {
        Stop();
        CloseHandle(moved_);
    }
    PatternPeer(const PatternPeer&) = delete;
    PatternPeer& operator=(const PatternPeer&) = delete;
    // Set (auto-reset) whenever bytes moved: for a pump to wake on.
    HANDLE Moved() const { return moved_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Written() const { return written_.load(); }
    uint64_t Received() const { return received_.load(); }
    // Read after Stop().
    const PatternCheck& Incoming() const { return incoming_; }

  private:
    void Run() {
        std::vector<uint8_t> out(16384);
        std::vector<uint8_t> in(65536);
        while (!stop_) {
            const bool sending = written_ < total_;
            pollfd p{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::read(fd_, in.data(), in.size());
                if (n > 0) {
                    incoming_.Take(in.data(), static_cast<size_t>(n));
                    received_ += static_cast<uint64_t>(n);
                    SetEvent(moved_);
                } else if (n < 0 && errno == EIO) {
                    return;  // nobody has the slave open
                }
            }
            if ((p.revents & POLLOUT) && sending) {
                const uint64_t at = written_;
                const size_t size =
                    static_cast<size_t>(std::min<uint64_t>(out.size(), total_ - at));
                for (size_t i = 0; i < size; ++i) out[i] = PatternByte(at + i, sendSeed_);
                const ssize_t n = ::write(fd_, out.data(), size);
                if (n > 0) {
                    written_ += static_cast<uint64_t>(n);
                    SetEvent(moved_);
                }
            }
        }
    }

    const int fd_;
    const uint32_t sendSeed_;
    const uint64_t total_;
    PatternCheck incoming_;
    HANDLE moved_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

}  // namespace remotetest
