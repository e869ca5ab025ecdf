// The raw floors' poll(2) loop and its ports: see PollLoopImpl.h.
#include "common/PollLoopImpl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace bench {
namespace {

constexpr size_t kReadSize = 2048;
constexpr int kReadsPerTurn = 32;
// Erasing the front of pending_ moves the rest down, so written bytes stay in it until 1 MiB of
// them has gathered, or until a send finds the queue drained and clears it.
constexpr size_t kCompactAfter = 1 << 20;

}  // namespace

// Owns its descriptor, while the loop keeps a bare pointer to the port in ports_. close() calls
// back into the loop, so the loop must outlive its ports.
class PollLoopImpl::FdPort : public Port {
  public:
    FdPort(PollLoopImpl& loop, int fd, bool socket, Receiver receiver)
        : loop_(loop), fd_(fd), socket_(socket), receiver_(std::move(receiver)) {}
    ~FdPort() override { close(); }

    bool send(const uint8_t* data, size_t size) override {
        if (fd_ < 0) return false;
        size_t done = 0;
        // A direct write is allowed only with nothing queued, else new bytes would overtake older
        // ones. If the descriptor takes 5 of 8 bytes, done is 5 and the last 3 are queued; on
        // EAGAIN all 8 wait and the send still succeeds.
        if (pendingFrom_ == pending_.size()) {
            pending_.clear();
            pendingFrom_ = 0;
            const ssize_t n = put(data, size);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            done = n > 0 ? static_cast<size_t>(n) : 0;
        }
        pending_.append(reinterpret_cast<const char*>(data) + done, size - done);
        return true;
    }

    void close() override {
        if (fd_ < 0) return;
        loop_.forget(this);
        ::close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }
    bool gone() const { return gone_; }
    bool wantsOut() const { return pendingFrom_ < pending_.size(); }

    void readable() {
        uint8_t buffer[kReadSize];
        for (int i = 0; i < kReadsPerTurn; ++i) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) receiver_(buffer, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone_ = true;
            // A short read means there is no more for now. An error's -1 also ends here, since the
            // cast keeps the comparison signed.
            if (n < static_cast<ssize_t>(sizeof buffer)) return;
        }
    }

    void writable() {
        const ssize_t n = put(pending_.data() + pendingFrom_, pending_.size() - pendingFrom_);
        if (n > 0) pendingFrom_ += static_cast<size_t>(n);
        if (pendingFrom_ >= kCompactAfter) {  // now and then, not at every write
            pending_.erase(0, pendingFrom_);
            pendingFrom_ = 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) gone_ = true;
    }

  private:
    ssize_t put(const void* data, size_t size) {
        return socket_ ? ::send(fd_, data, size, MSG_NOSIGNAL) : ::write(fd_, data, size);
    }

    PollLoopImpl& loop_;
    int fd_;
    const bool socket_;
    Receiver receiver_;
    std::string pending_;  // bytes from pendingFrom_ on wait for POLLOUT
    size_t pendingFrom_ = 0;
    bool gone_ = false;
};

PollLoopImpl::PollLoopImpl() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollLoopImpl::~PollLoopImpl() { ::close(wakeFd_); }

std::unique_ptr<Port> PollLoopImpl::adopt(int fd, bool socket, Receiver receiver) {
    auto port = std::make_unique<FdPort>(*this, fd, socket, std::move(receiver));
    ports_.push_back(port.get());
    return port;
}

void PollLoopImpl::forget(FdPort* port) {
    ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
}

bool PollLoopImpl::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::vector<pollfd> fds;
    for (;;) {
        if (done()) return true;
        // Rounded up: 0.3 ms left becomes a poll of 1 ms, not a zero that would give up before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (FdPort* port : ports_) {
            // A gone port keeps its slot with descriptor -1, which poll skips, so that fds[i + 1]
            // stays ports_[i] and a lasting hang-up does not make the loop spin.
            const short events =
                static_cast<short>(port->gone() ? 0 : (POLLIN | (port->wantsOut() ? POLLOUT : 0)));
            fds.push_back({port->gone() ? -1 : port->fd(), events, 0});
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
        if (fds[0].revents & POLLIN) {
            // One read resets the eventfd's count, so several wakes merge into one turn; a wake
            // made before poll still ends it at once.
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        for (size_t i = 0; i < ports_.size(); ++i) {
            const short revents = fds[i + 1].revents;
            // Hang-ups and errors go to readable() too: its read meets the end or the error and
            // sets gone_.
            if (revents & (POLLIN | POLLHUP | POLLERR)) ports_[i]->readable();
            if (revents & POLLOUT) ports_[i]->writable();
        }
    }
}

void PollLoopImpl::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace bench
