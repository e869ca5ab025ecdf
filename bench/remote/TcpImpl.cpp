// The floor for remote ports: a plain TCP client of ser2net's telnet-less
// accepter (socket://HOST:PORT), served from one poll(2) loop on the owner's
// thread exactly as raw POSIX serves a local device: reads of 2048 bytes until
// the socket has no more (at most 64 KiB per turn), writes at once, what the
// socket does not take waiting for POLLOUT. TCP_NODELAY, as every client here.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

// socket://HOST:PORT, connected (blocking, then made non-blocking); -1 on failure.
int Connect(const std::string& url) {
    const std::string prefix = "socket://";
    const size_t colon = url.rfind(':');
    if (url.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
        std::fprintf(stderr, "not a socket:// URL: %s\n", url.c_str());
        return -1;
    }
    const std::string host = url.substr(prefix.size(), colon - prefix.size());
    const std::string service = url.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        std::perror(url.c_str());
        if (fd >= 0) ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

class TcpImpl;

class TcpPort : public bench::Port {
  public:
    TcpPort(TcpImpl& impl, int fd, bench::Receiver receiver)
        : impl_(impl), fd_(fd), receiver_(std::move(receiver)) {}
    ~TcpPort() override { close(); }

    bool send(const uint8_t* data, size_t size) override {
        if (fd_ < 0) return false;
        size_t done = 0;
        if (pendingFrom_ == pending_.size()) {
            pending_.clear();
            pendingFrom_ = 0;
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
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
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) receiver_(buffer, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone_ = true;
            if (n < static_cast<ssize_t>(sizeof buffer)) return;
        }
    }
    void writable() {
        const ssize_t n = ::send(fd_, pending_.data() + pendingFrom_,
                                 pending_.size() - pendingFrom_, MSG_NOSIGNAL);
        if (n > 0) pendingFrom_ += static_cast<size_t>(n);
        if (pendingFrom_ >= kCompactAfter) {  // now and then, not at every write
            pending_.erase(0, pendingFrom_);
            pendingFrom_ = 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) gone_ = true;
    }
    bool gone() const { return gone_; }

  private:
    TcpImpl& impl_;
    int fd_;
    bench::Receiver receiver_;
    std::string pending_;  // bytes from pendingFrom_ on wait for POLLOUT
    size_t pendingFrom_ = 0;
    bool gone_ = false;
};

class TcpImpl : public bench::Impl {
  public:
    TcpImpl() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TcpImpl() override { ::close(wakeFd_); }

    std::string name() const override { return "tcp"; }

    std::unique_ptr<bench::Port> open(const std::string& url, int,
                                      bench::Receiver receiver) override {
        const int fd = Connect(url);
        if (fd < 0) return nullptr;
        auto port = std::make_unique<TcpPort>(*this, fd, std::move(receiver));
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
            for (TcpPort* port : ports_) {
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

    void forget(TcpPort* port) {
        ports_.erase(std::remove(ports_.begin(), ports_.end(), port), ports_.end());
    }

  private:
    int wakeFd_;
    std::vector<TcpPort*> ports_;
};

void TcpPort::close() {
    if (fd_ < 0) return;
    impl_.forget(this);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace

int main(int argc, char** argv) {
    TcpImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
