// Pseudo-terminal far side for tests.
#include "PtyPeer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "PtyOpen.h"
#include "Pump.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting without end. Part milliseconds are
// dropped, so 0.6 ms left becomes 0, a look without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A hang-up or error on the descriptor also counts as ready; the read or write that follows then
// reports it. Signals restart the poll with the time that is left.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

// After a failure the object still exists with master -1, and its reads and writes then fail at
// once with a bad descriptor error.
PtyPeer::PtyPeer() {
    PtyEnds pty = OpenPty({.nonBlocking = true, .raw = false});
    if (pty.master < 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << pty.error;
        return;
    }
    master_ = pty.master;
    slavePath_ = std::move(pty.slavePath);
}

PtyPeer::~PtyPeer() { Close(); }

// The slave is open just long enough to change the settings, which stay with the terminal while
// the master is open. O_NOCTTY keeps it from becoming the test's controlling terminal.
bool PtyPeer::MakeSlaveRaw() {
    const int slave = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return false;
    const bool ok = MakeRaw(slave);
    ::close(slave);
    return ok;
}

// Writes first and waits only when the device takes nothing, which relies on the master being
// non-blocking. The deadline matters only in those waits, so data that fits at once succeeds even
// with a limit of 0.
bool PtyPeer::WriteAll(const void* data, size_t size, unsigned limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(master_, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitFor(master_, POLLOUT, deadline)) return false;
    }
    return true;
}

// On false, the bytes that did arrive are already in `data`, but their number is not reported.
bool PtyPeer::ReadExactly(void* data, size_t size, unsigned limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(master_, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        // Errors other than "nothing yet" and an interrupting signal end the read at once, such as
        // EIO when the slave side has been closed.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitFor(master_, POLLIN, deadline)) return false;
    }
    return true;
}

std::string PtyPeer::Drain(unsigned quietMs) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return got;
        // Each wait gets the full quiet time again, so a steady sender keeps the loop going and a
        // pause of `quietMs` ends it.
        if (!WaitFor(master_, POLLIN, Clock::now() + std::chrono::milliseconds(quietMs))) {
            return got;
        }
    }
}

bool PtyPeer::WaitReadable(unsigned limitMs) {
    return WaitFor(master_, POLLIN, Clock::now() + std::chrono::milliseconds(limitMs));
}

// Can be called repeatedly: the -1 keeps the destructor from closing a number that may by then
// belong to another descriptor.
void PtyPeer::Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// Measures by filling: nobody reads the master, and the non-blocking slave returns an error once
// it is full. The probe must stay alive throughout, or the slave would lose its far side.
size_t PtyWriteCapacity() {
    PtyPeer probe;
    const int slave = ::open(probe.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return 0;
    // Raw mode is set before the first write, so no output processing changes the number of bytes
    // stored.
    MakeRaw(slave);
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
