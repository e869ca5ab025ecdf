#include "app/demo/DemoDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

// Past this much unsent echo the peer stops reading until the port takes it.
constexpr size_t kMaxPending = 64 * 1024;

}  // namespace

DemoDevice::DemoDevice() {
    FTerminal.HoldSlaveOpen();
    const int flags = fcntl(FTerminal.MasterFd(), F_GETFL);
    if (flags < 0 || fcntl(FTerminal.MasterFd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "demo device");
    }
    FStop = eventfd(0, EFD_CLOEXEC);
    if (FStop < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        FPeer = std::thread([this] { Run(); });
    } catch (...) {
        ::close(FStop);
        throw;
    }
}

DemoDevice::~DemoDevice() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FStop, &one, sizeof one);
    FPeer.join();
    ::close(FStop);
}

void DemoDevice::Run() {
    const int master = FTerminal.MasterFd();
    std::string line;      // bytes of the line not yet complete
    std::string pending;   // complete lines not yet written back
    bool afterCr = false;  // the last line ended with CR: an LF now belongs to it
    for (;;) {
        pollfd fds[2] = {{FStop, POLLIN, 0}, {master, 0, 0}};
        if (pending.size() < kMaxPending) fds[1].events |= POLLIN;
        if (!pending.empty()) fds[1].events |= POLLOUT;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLOUT) {
            const ssize_t n = ::write(master, pending.data(), pending.size());
            if (n > 0) pending.erase(0, static_cast<size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // The slave is held open, so this is a real failure; the
                // peer stops rather than spin on a descriptor that stays ready.
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                const bool lfOfCrLf = afterCr && c == '\n';
                afterCr = c == '\r';
                if (lfOfCrLf) continue;
                if (c == '\r' || c == '\n') {
                    pending += line + "\r\n";
                    line.clear();
                } else {
                    line += c;
                }
            }
        }
    }
}
