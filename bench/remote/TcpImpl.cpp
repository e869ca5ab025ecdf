// The floors for remote ports: a plain TCP client of ser2net, served from one
// poll(2) loop on the owner's thread exactly as raw POSIX serves a local
// device (common/PollLoopImpl.h). TCP_NODELAY, as every client here.
//
// socket://HOST:PORT: the bytes as they are, from a telnet-less accepter.
// rfc2217://HOST:PORT: the same client of a Telnet accepter, with Telnet kept
// to the least a byte-exact stream needs: it answers no option (the server
// streams regardless), drops the server's commands from what it reads and
// doubles 0xFF in what it sends. So the server's own Telnet work is in this
// floor's path as it is in every rfc2217 client's.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/BenchMain.h"
#include "common/PollLoopImpl.h"

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;

// The server's data without its Telnet commands: IAC IAC is one 0xFF, an
// option's negotiation and a subnegotiation are dropped.
class TelnetStrip {
  public:
    // Runs of plain data are copied whole, so the floor pays no more per
    // byte than a client has to.
    size_t decode(const uint8_t* in, size_t size, uint8_t* out) {
        size_t written = 0;
        for (size_t i = 0; i < size;) {
            if (state_ == State::Data) {
                const void* iac = std::memchr(in + i, kIac, size - i);
                const size_t end =
                    iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - in) : size;
                std::memcpy(out + written, in + i, end - i);
                written += end - i;
                i = end;
                if (i < size) {
                    state_ = State::Iac;
                    ++i;
                }
                continue;
            }
            const uint8_t byte = in[i++];
            switch (state_) {
                case State::Data:
                    break;
                case State::Iac:
                    if (byte == kIac) {
                        out[written++] = byte;
                        state_ = State::Data;
                    } else if (byte == kSb) {
                        state_ = State::Sb;
                    } else {
                        state_ = byte >= kWill && byte <= kDont ? State::Option : State::Data;
                    }
                    break;
                case State::Option:
                    state_ = State::Data;
                    break;
                case State::Sb:
                    if (byte == kIac) state_ = State::SbIac;
                    break;
                case State::SbIac:
                    state_ = byte == kSe ? State::Data : State::Sb;
                    break;
            }
        }
        return written;
    }

  private:
    enum class State { Data, Iac, Option, Sb, SbIac };
    State state_ = State::Data;
};

// A port whose data goes out with 0xFF doubled.
class DoublingPort : public bench::Port {
  public:
    explicit DoublingPort(std::unique_ptr<bench::Port> inner) : inner_(std::move(inner)) {}
    bool send(const uint8_t* data, size_t size) override {
        if (doubled_.size() < 2 * size) doubled_.resize(2 * size);
        size_t length = 0;
        for (size_t i = 0; i < size;) {
            const void* iac = std::memchr(data + i, kIac, size - i);
            const size_t end =
                iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - data) + 1 : size;
            std::memcpy(doubled_.data() + length, data + i, end - i);
            length += end - i;
            if (iac) doubled_[length++] = kIac;
            i = end;
        }
        return inner_->send(doubled_.data(), length);
    }
    void close() override { inner_->close(); }

  private:
    std::unique_ptr<bench::Port> inner_;
    std::vector<uint8_t> doubled_;
};

// socket://HOST:PORT or rfc2217://HOST:PORT, connected (blocking, then made
// non-blocking); -1 on failure.
int Connect(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t colon = url.rfind(':');
    const std::string prefix = url.substr(0, scheme == std::string::npos ? 0 : scheme + 3);
    if ((prefix != "socket://" && prefix != "rfc2217://") || colon == std::string::npos ||
        colon < prefix.size()) {
        std::fprintf(stderr, "not a socket:// or rfc2217:// URL: %s\n", url.c_str());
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
        if (url.rfind("rfc2217://", 0) != 0) return adopt(fd, true, std::move(receiver));
        auto strip = std::make_shared<TelnetStrip>();
        auto data = std::make_shared<std::vector<uint8_t>>();
        auto stripping = [strip, data, receiver = std::move(receiver)](const uint8_t* in,
                                                                       size_t size) {
            if (data->size() < size) data->resize(size);
            const size_t n = strip->decode(in, size, data->data());
            if (n > 0) receiver(data->data(), n);
        };
        return std::make_unique<DoublingPort>(adopt(fd, true, std::move(stripping)));
    }
};

}  // namespace

int main(int argc, char** argv) {
    TcpImpl impl;
    return bench::BenchMain(argc, argv, impl);
}
