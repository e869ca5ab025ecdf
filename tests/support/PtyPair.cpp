/*
 * Holds a raw, blocking pseudo-terminal master for a test and reads from it under one overall
 * deadline, polling before each read so that the read itself does not wait.
 */
#include "support/PtyPair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "PtyOpen.h"

namespace testsupport {

PtyPair::PtyPair() {
    PtyEnds pty = OpenPty({.nonBlocking = false, .raw = true});
    if (pty.master < 0) {
        // This marks the test as failed but does not stop it, so the object lives on with master
        // -1 and an empty path.
        ADD_FAILURE() << "no pseudo-terminal: " << pty.error;
        return;
    }
    master_ = pty.master;
    slavePath_ = std::move(pty.slavePath);
}

PtyPair::~PtyPair() {
    if (master_ >= 0) ::close(master_);
}

std::string PtyPair::Read(size_t size, unsigned limitMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (got.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        // Never asks for more than is still missing, so later bytes stay in the device for the
        // next call.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace testsupport
