// Pseudo-terminals for tests, tools and the bench.
#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/PtyOpen.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A fixed end point lets a loop of many partial transfers share one limit instead of restarting it
// with each step.
Clock::time_point DeadlineIn(unsigned limitMs) {
    return Clock::now() + std::chrono::milliseconds(limitMs);
}

// True once `fd` is ready for `events` (or hung up), false when the deadline
// passes first. Every read and write waits here first, so that a blocking
// master is only touched when it will not wait.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again each round, so an interrupting signal does not
        // lengthen the wait.
        const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A result of 0 is not retried, so the loops below treat it as the end. It reads errno, so it must
// directly follow the failed call.
bool Retry(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EINTR); }

}  // namespace

// A constructor that throws gets no destructor call, so the master has to be closed by hand when
// holding the slave fails.
Pty::Pty(PtyOptions options) {
    PtyEnds pty = OpenPty({.nonBlocking = options.nonBlocking, .raw = options.raw});
    if (pty.master < 0) throw std::runtime_error("no pseudo-terminal: " + pty.error);
    master_ = pty.master;
    slavePath_ = std::move(pty.slavePath);
    if (options.holdSlave) {
        heldSlave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (heldSlave_ < 0) {
            // The text is built before the master is closed, since close may change errno.
            const std::string error = slavePath_ + " not held open: " + std::strerror(errno);
            ::close(master_);
            throw std::runtime_error(error);
        }
    }
}

Pty::~Pty() {
    if (heldSlave_ >= 0) ::close(heldSlave_);
    CloseMaster();
}

// Resetting to -1 makes a second call, or the destructor after an explicit close, do nothing,
// rather than close a descriptor number that has since been reused.
void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

bool Pty::WriteAll(std::span<const std::uint8_t> bytes, unsigned limitMs) {
    return WriteAll(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    limitMs);
}

// The device may take just part of the text, so the written front is cut off and the rest offered
// again under the same deadline. Empty text succeeds without touching the master.
bool Pty::WriteAll(std::string_view text, unsigned limitMs) {
    const auto deadline = DeadlineIn(limitMs);
    while (!text.empty()) {
        if (!WaitFor(master_, POLLOUT, deadline)) return false;
        const ssize_t n = ::write(master_, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<size_t>(n));
        } else if (!Retry(n)) {
            return false;
        }
    }
    return true;
}

// Timeout, error and end of data all look alike to the caller: a count below `size`. Bytes that
// came before the stop are kept and counted.
size_t Pty::ReadInto(char* data, size_t size, unsigned limitMs) {
    const auto deadline = DeadlineIn(limitMs);
    size_t done = 0;
    while (done < size) {
        if (!WaitFor(master_, POLLIN, deadline)) break;
        const ssize_t n = ::read(master_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (!Retry(n)) {
            break;
        }
    }
    return done;
}

std::string Pty::Read(size_t count, unsigned limitMs) {
    std::string got(count, '\0');
    // The string is made at full size to serve as the buffer, then cut to what came; zero bytes in
    // the data survive.
    got.resize(ReadInto(got.data(), count, limitMs));
    return got;
}

std::vector<std::uint8_t> Pty::ReadBytes(size_t count, unsigned limitMs) {
    const std::string got = Read(count, limitMs);
    return {got.begin(), got.end()};
}

bool Pty::ReadExactly(std::span<char> into, unsigned limitMs) {
    return ReadInto(into.data(), into.size(), limitMs) == into.size();
}

// With a quiet time of 0 each poll returns at once, so this takes what is already waiting and
// stops at the first empty look.
std::string Pty::ReadAvailable() { return Drain(0); }

std::string Pty::Drain(unsigned quietMs) {
    std::string got;
    char buffer[4096];
    // The deadline is made anew each round, so the quiet time counts from the last piece received,
    // not from the call.
    while (WaitFor(master_, POLLIN, DeadlineIn(quietMs))) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (!Retry(n)) {
            break;
        }
    }
    return got;
}

bool Pty::WaitReadable(unsigned limitMs) { return WaitFor(master_, POLLIN, DeadlineIn(limitMs)); }

// Fills the slave while the probe's master stays open and unread, and adds up what was accepted.
// The slave is non-blocking, so a full device ends the loop with an error instead of hanging.
// Returns 0 when the slave cannot be opened.
size_t PtyWriteCapacity() {
    Pty probe;
    const int slave = ::open(probe.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return 0;
    MakeRaw(slave);
    // One block is 1,048,576 bytes, and the loop goes on after a partial write until nothing more
    // is taken.
    std::vector<char> block(1 << 20, 'x');
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(slave, block.data(), block.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(slave);
    return total;
}

}  // namespace testsupport
