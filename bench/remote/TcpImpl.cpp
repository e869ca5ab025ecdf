// The floor for remote ports: a plain TCP client of ser2net's telnet-less
// accepter (socket://HOST:PORT), served from one poll(2) loop on the owner's
// thread exactly as raw POSIX serves a local device (common/PollLoopImpl.h).
// TCP_NODELAY, as every client here.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/BenchMain.h"
#include "common/PollLoopImpl.h"

namespace {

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

class TcpImpl : public bench::PollLoopImpl {
  public:
    std::string name() const override { return "tcp"; }

    std::unique_ptr<bench::Port> open(const std::string& url, int,
                                      bench::Receiver receiver) override {
        const int fd = Connect(url);
        if (fd < 0) return nullptr;
        return adopt(fd, true, std::move(receiver));
    }
};

}  // namespace

int main(int argc, char** argv) {
    TcpImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
