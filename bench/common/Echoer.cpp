/*
 * Sends back what arrives on a pty master, from a thread of its own: it waits for input or the
 * stop descriptor, then writes one read's bytes back in full before reading again.
 */
#include "common/Echoer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace bench {

void Echoer::start() {
    thread_.start([this] { run(); });
}

void Echoer::run() {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {thread_.stopFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is looked at before the data, so bytes still waiting then are not echoed.
        if (fds[1].revents & POLLIN) return;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;  // the slave went away
        ssize_t out = 0;
        while (out < n) {
            const ssize_t w = ::write(master_, buffer + out, static_cast<size_t>(n - out));
            if (w > 0) {
                out += w;
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            // Waits for room and for the stop together; otherwise stop() would hang in its join
            // while nobody reads the slave.
            pollfd room[2] = {{master_, POLLOUT, 0}, {thread_.stopFd(), POLLIN, 0}};
            ::poll(room, 2, -1);
            if (room[1].revents & POLLIN) return;
        }
    }
}

}  // namespace bench
