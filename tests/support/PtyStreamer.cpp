// Streaming into a pty for tests.
#include "PtyStreamer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Pattern.h"

namespace testsupport {

PtyStreamer::PtyStreamer(int master, uint64_t total, uint32_t seed)
    : done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // The pipe lets Stop wake a thread that sleeps in poll. Without one no thread is started, and
    // the event is set at once so that a waiter does not hang.
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        SetEvent(done_);
        return;
    }
    thread_ = std::thread([this, master, total, seed] { Run(master, total, seed); });
}

// The join comes before the closes, because the thread still polls the pipe and sets the event on
// its way out.
PtyStreamer::~PtyStreamer() {
    Stop();
    if (thread_.joinable()) thread_.join();
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
    CloseHandle(done_);
}

void PtyStreamer::Stop() {
    if (stop_[1] < 0) return;
    char one = 1;
    // The byte is never read back, so the pipe stays readable and a later poll sees the stop too.
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &one, 1);
}

void PtyStreamer::Run(int master, uint64_t total, uint32_t seed) {
    constexpr size_t kPiece = 64 * 1024;
    std::string piece;
    uint64_t offset = 0;
    size_t used = 0;  // bytes of `piece` already written
    while (offset < total) {
        if (used == piece.size()) {
            // The last piece is cut to fit: a total of 100000 gives 65536 and then 34464 bytes.
            // Passing the offset to Pattern places each piece within the whole stream.
            const size_t size = static_cast<size_t>(std::min<uint64_t>(kPiece, total - offset));
            piece = Pattern(size, seed, offset);
            used = 0;
        }
        // The master must be non-blocking, or the thread would wait here, where the stop byte
        // cannot reach it.
        const ssize_t n = ::write(master, piece.data() + used, piece.size() - used);
        if (n > 0) {
            used += static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
            written_ = offset;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        // The device is full: wait until it takes more, or until stopped.
        pollfd p[2] = {{stop_[0], POLLIN, 0}, {master, POLLOUT, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents) break;
    }
    SetEvent(done_);
}

}  // namespace testsupport
