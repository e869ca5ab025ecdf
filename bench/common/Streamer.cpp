/*
 * Feeds the pattern to all masters from one far-side thread. Each turn works out an allowance,
 * polls the masters along with the stop descriptor, and writes at most one chunk to each ready
 * master, so that they advance side by side. Once all have had their bytes the thread idles until
 * stopped; a hang-up or hard write error on an unfinished master sets failed_ and ends the stream
 * for all.
 */
#include "common/Streamer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Clock.h"

namespace bench {

namespace {
constexpr size_t kChunk = 4096;
constexpr int64_t kPaceTickNs = 1000000;  // a paced stream writes once per millisecond
}  // namespace

Streamer::Streamer(std::vector<int> masters, uint64_t bytesEach,
                   const testsupport::ByteStream& pattern, uint64_t bytesPerSecond)
    : masters_(std::move(masters)),
      bytesEach_(bytesEach),
      pattern_(pattern),
      bytesPerSecond_(bytesPerSecond) {}

void Streamer::start() {
    thread_.start([this] { run(); });
}

void Streamer::run() {
    const size_t count = masters_.size();
    std::vector<uint64_t> sent(count, 0);
    std::vector<pollfd> fds(count + 1);
    uint8_t chunk[kChunk];
    const int64_t startNs = NowNs();
    size_t left = count;
    while (left > 0) {
        // How many bytes each master may take now: all that remain, or what
        // the rate allows by this time.
        uint64_t allowance = UINT64_MAX;
        int timeout = -1;
        if (bytesPerSecond_ > 0) {
            const int64_t elapsed = NowNs() - startNs;
            const uint64_t due = static_cast<uint64_t>(static_cast<double>(bytesPerSecond_) *
                                                       static_cast<double>(elapsed) / 1e9);
            // Pacing follows the master that is furthest behind: at 1000000 bytes per second, 5 ms
            // in, 5000 are due, and with 4000 sent the allowance is 1000.
            const uint64_t done = *std::min_element(sent.begin(), sent.end());
            allowance = due > done ? due - done : 0;
            // Nothing is due yet and no POLLOUT will be asked for, so poll needs a limit, here 1
            // ms, to come back as time passes.
            if (allowance == 0) timeout = static_cast<int>((kPaceTickNs + 999999) / 1000000);
        }
        size_t used = 0;
        for (size_t i = 0; i < count; ++i) {
            const bool wants = sent[i] < bytesEach_ && allowance > 0;
            // Masters with nothing to take keep their slot, so fds[i] stays masters_[i] and the
            // stop descriptor sits at fds[count].
            fds[used++] = {masters_[i], static_cast<short>(wants ? POLLOUT : 0), 0};
        }
        fds[used++] = {thread_.stopFd(), POLLIN, 0};
        if (::poll(fds.data(), used, timeout) < 0 && errno != EINTR) return;
        if (fds[count].revents & POLLIN) return;
        for (size_t i = 0; i < count; ++i) {
            if (sent[i] >= bytesEach_) continue;
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                failed_ = true;
                return;
            }
            if (!(fds[i].revents & POLLOUT)) continue;
            const size_t size =
                static_cast<size_t>(std::min<uint64_t>({kChunk, bytesEach_ - sent[i], allowance}));
            // Filled anew from sent[i], so after a partial write the next chunk starts at the
            // first byte not taken.
            pattern_.Fill(sent[i], chunk, size);
            const ssize_t n = ::write(masters_[i], chunk, size);
            if (n > 0) {
                sent[i] += static_cast<uint64_t>(n);
                written_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
                if (sent[i] == bytesEach_) --left;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                failed_ = true;
                return;
            }
        }
    }
    // Stay until told to stop, so the thread's end does not close anything early.
    pollfd stopOnly{thread_.stopFd(), POLLIN, 0};
    while (::poll(&stopOnly, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace bench
