// The physical limit of this machine: the slave opened with open(2), put in
// raw mode with termios, and served from one poll(2) loop on the owner's
// thread. A readable port is read in reads of 2048 bytes until it has no more
// (at most 64 KiB per turn, so that one busy port does not starve the rest).
// Writes go out at once; what the device does not take waits for POLLOUT.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/BenchMain.h"
#include "common/Impl.h"

namespace {

constexpr size_t kReadSize = 2048;
constexpr int kReadsPerTurn = 32;
constexpr size_t kCompactAfter = 1 << 20;

class PosixImpl;

class PosixPort : public bench::Port {
  public:
    PosixPort(PosixImpl& impl, int fd, bench::Receiver receiver)
        : impl_(impl), fd_(fd), receiver_(std::move(receiver)) {}
    ~PosixPort() override { close(); }

    bool send(const uint8_t* data, size_t size) override {
        if (fd_ < 0) return false;
        size_t done = 0;
        if (pendingFrom_ == pending_.size()) {
            pending_.clear();
            pendingFrom_ = 0;
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            done = n > 0 ? static_cast<size_t>(n) : 0;
        }
        pending_.append(reinterpret_cast<const char*>(data) + done, size - done);
        return true;
    }
    void close() override;

    int fd() const { return fd_; }
    bool wantsOut() const { return pendingFrom_ < pending_.size(); }
    void readable() {
        uint8_t buffer[kReadSize];
        for (int i = 0; i < kReadsPerTurn; ++i) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) receiver_(buffer, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone_ = true;
            if (n < static_cast<ssize_t>(sizeof buffer)) return;
        }
    }
    void writable() {
        const ssize_t n =
            ::write(fd_, pending_.data() + pendingFrom_, pending_.size() - pendingFrom_);
        if (n > 0) pendingFrom_ += static_cast<size_t>(n);
        if (pendingFrom_ >= kCompactAfter) {  // now and then, not at every write
            pending_.erase(0, pendingFrom_);
            pendingFrom_ = 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) gone_ = true;
    }
    bool gone() const { return gone_; }

  private:
    PosixImpl& impl_;
    int fd_;
    bench::Receiver receiver_;
    std::string pending_;  // bytes from pendingFrom_ on wait for POLLOUT
    size_t pendingFrom_ = 0;
    bool gone_ = false;
};

class PosixImpl : public bench::Impl {
  public:
    PosixImpl() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PosixImpl() override { ::close(wakeFd_); }

    std::string name() const override { return "posix"; }

    std::unique_ptr<bench::Port> open(const std::string& path, int,
                                      bench::Receiver receiver) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::perror(path.c_str());
            return nullptr;
        }
        termios settings{};
        ::ioctl(fd, TIOCEXCL);
        if (::tcgetattr(fd, &settings) != 0) {
            std::perror("tcgetattr");
            ::close(fd);
            return nullptr;
        }
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ::cfsetspeed(&settings, B115200);
        if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
            std::perror("tcsetattr");
            ::close(fd);
            return nullptr;
        }
        auto port = std::make_unique<PosixPort>(*this, fd, std::move(receiver));
        ports_.push_back(port.get());
        return port;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + limit;
        std::vector<pollfd> fds;
        for (;;) {
            if (done()) return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            fds.clear();
            fds.push_back({wakeFd_, POLLIN, 0});
            for (PosixPort* port : ports_) {
                const short events = static_cast<short>(
                    port->gone() ? 0 : (POLLIN | (port->wantsOut() ? POLLOUT : 0)));
                fds.push_back({port->gone() ? -1 : port->fd(), events, 0});
            }
            if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
            }
            for (size_t i = 0; i < ports_.size(); ++i) {
                const short revents = fds[i + 1].revents;
                if (revents & (POLLIN | POLLHUP | POLLERR)) ports_[i]->readable();
                if (revents & POLLOUT) ports_[i]->writable();
            }
        }
    }

    void wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

    void forget(PosixPort* port) {
        ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
    }

  private:
    int wakeFd_;
    std::vector<PosixPort*> ports_;
};

void PosixPort::close() {
    if (fd_ < 0) return;
    impl_.forget(this);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace

int main(int argc, char** argv) {
    PosixImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
