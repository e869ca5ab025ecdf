// The far end of a line.
#include "support/FarSide.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

FarSide::FarSide() : FarSide(PtyOptions{.raw = true, .holdSlave = true}, 0, 0, 0, false) {}

FarSide::FarSide(uint32_t sendSeed, uint32_t expectSeed, uint64_t sendLimit, bool vanish)
    : FarSide(PtyOptions{}, sendSeed, expectSeed, sendLimit, vanish) {}

// The event is manual-reset and starts unset, so once Run sets it at its end it stays set for
// every waiter.
FarSide::FarSide(PtyOptions options, uint32_t sendSeed, uint32_t expectSeed, uint64_t sendLimit,
                 bool vanish)
    : Pty(options),
      outgoing_(sendSeed),
      sendLimit_(sendLimit),
      vanish_(vanish),
      incoming_(expectSeed),
      done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) ADD_FAILURE() << "no stop pipe";
}

// The thread is joined first, because Run polls the stop pipe and sets the event until its very
// end.
FarSide::~FarSide() {
    Finish();
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
    CloseHandle(done_);
}

void FarSide::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

// May be called again, as the destructor does after a test's own call: the stop byte is never read
// back, so the pipe stays readable, and a joined thread is not joined twice. The check of the
// incoming stream is finished only after the join, since the thread feeds it until then.
void FarSide::Finish() {
    if (stop_[1] >= 0) {
        char one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &one, 1);
    }
    if (thread_.joinable()) thread_.join();
    incoming_.Finish();
}

// Reads what is there; false when the line is gone (the component closed it).
bool FarSide::ReadSome(int master) {
    char buffer[65536];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // EAGAIN and EINTR only mean that nothing came this time; any other error counts as the line
    // being gone.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    incoming_.Take(buffer, static_cast<size_t>(n));
    // An atomic copy of the count, so that Received() can be called while this thread is still
    // changing the checker.
    received_ = incoming_.Taken();
    return true;
}

void FarSide::Run() {
    constexpr size_t kPiece = 64 * 1024;
    const int master = Master();
    std::string piece;
    size_t used = 0;  // bytes of `piece` already written
    for (;;) {
        const uint64_t offset = written_.load();
        const bool sending = offset < sendLimit_;
        if (!sending && vanish_) {
            // Timed from just before the close: the component may hear of it
            // before this thread runs again.
            vanishedAt_ = std::chrono::steady_clock::now();
            CloseMaster();
            // Set after the time is stored: the time is not atomic, so a reader may use it only
            // once it has seen this flag true.
            vanished_ = true;
            break;
        }
        if (sending && used == piece.size()) {
            // The last piece is cut to the limit: with a limit of 100000 the pieces are 65536 and
            // then 34464 bytes.
            piece.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, sendLimit_ - offset)));
            outgoing_.Fill(offset, reinterpret_cast<uint8_t*>(piece.data()), piece.size());
            used = 0;
        }
        // POLLOUT is asked for only while bytes remain to be sent; otherwise a writable master
        // would end every poll at once and the loop would spin.
        pollfd p[2] = {{stop_[0], POLLIN, 0},
                       {master, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents) break;
        // Data is looked at before a hang-up, so bytes still queued when the line closes are read
        // and checked first.
        if (p[1].revents & POLLIN) {
            if (!ReadSome(master)) break;
        } else if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break;  // the component has closed the line
        }
        if (sending && (p[1].revents & POLLOUT)) {
            const ssize_t n = ::write(master, piece.data() + used, piece.size() - used);
            if (n > 0) {
                // A write may take only part of the piece; the rest goes out in later rounds, and
                // a new piece is made only when this one is used up.
                used += static_cast<size_t>(n);
                written_ = offset + static_cast<uint64_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
    }
    SetEvent(done_);
}

std::string FarSideReads(Pty& peer, size_t count) {
    std::string bytes(count, '\0');
    if (!peer.ReadExactly(bytes)) return "<only part arrived>";
    return bytes;
}

}  // namespace testsupport
