// A pty-backed trace log for tests.
#include "support/LogTap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/Pump.h"

namespace testsupport {

// The pipe is made before the thread starts, because Run polls it from its first round.
LogTap::LogTap() {
    if (::pipe2(stop_, O_CLOEXEC) != 0) ADD_FAILURE() << "no stop pipe";
    reader_ = std::thread([this] { Run(); });
}

// The reader is woken and joined before the pipe is closed; the pty, a member, goes only after
// this body, so Run never polls a closed master.
LogTap::~LogTap() {
    char one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &one, 1);
    reader_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
}

void LogTap::Run() {
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {pty_.Master(), POLLIN, 0}};
        // The stop pipe ends the wait; no limit is needed beyond it.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop wins over data waiting in the master, which is then left unread.
        if (p[0].revents) return;
        const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return;
        }
        std::lock_guard guard(lock_);
        partial_.append(buffer, static_cast<size_t>(n));
        size_t end;
        // Only complete lines are moved out. If one read ends in "ab\r" and the next brings
        // "\ncd", the line "ab" is stored then and "cd" waits for its own ending.
        while ((end = partial_.find("\r\n")) != std::string::npos) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 2);
        }
        changed_.notify_all();
    }
}

std::vector<std::string> LogTap::Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
}

// The lines already collected are searched before any waiting, so a line that came earlier is
// found at once. To wait for a further equal line, pass the returned index plus one as `from`.
long LogTap::WaitForLine(const std::string& line, size_t from, unsigned limitMs) {
    std::unique_lock lock(lock_);
    long found = -1;
    const bool seen = changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        for (size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i] == line) {
                found = static_cast<long>(i);
                return true;
            }
        }
        return false;
    });
    return seen ? found : -1;
}

}  // namespace testsupport
