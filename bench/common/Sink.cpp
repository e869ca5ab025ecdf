/*
 * Drains a pty master on a thread of its own and publishes the results through atomics that the
 * owner reads. The thread sleeps in poll on the master and a stop descriptor, and obeys a stop
 * before reading bytes still waiting.
 */
#include "common/Sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/Clock.h"

namespace bench {

Sink::Sink(int master, const testsupport::ByteStream& pattern, uint64_t wakeEvery,
           std::function<void()> progress)
    : master_(master), pattern_(pattern), wakeEvery_(wakeEvery), progress_(std::move(progress)) {}

void Sink::start() {
    thread_.start([this] { run(); });
}

void Sink::run() {
    uint8_t buffer[65536];
    uint64_t total = 0;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {thread_.stopFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // The slave went away: nothing more will come; wait to be stopped.
            pollfd stopOnly{thread_.stopFd(), POLLIN, 0};
            while (::poll(&stopOnly, 1, -1) < 0 && errno == EINTR) {
            }
            return;
        }
        const int64_t arrived = NowNs();
        const size_t size = static_cast<size_t>(n);
        if (const size_t bad = pattern_.Mismatches(total, buffer, size)) mismatches_ += bad;
        const uint64_t before = total;
        total += size;
        // Time before count: whoever loads the new count with acquire then also sees the time of
        // that read, or of a later one.
        lastArrivalNs_.store(arrived, std::memory_order_release);
        received_.store(total, std::memory_order_release);
        // Compares whole multiples: with wakeEvery_ 8, going from 6 to 17 is 0 to 2 and gives one
        // call, not two.
        if (total / wakeEvery_ != before / wakeEvery_) progress_();
    }
}

}  // namespace bench
