/*
 * Picks a loopback port for a server and tells when the server listens on it. The kernel chooses
 * the number, which is free again once FreeTcpPort returns, so the server should be started soon
 * after. WaitListening then reads the kernel's IPv4 and IPv6 socket tables again and again until
 * the port is listed or the time is up.
 */
#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {
namespace {

// The local address ends in a colon and the port as four hex digits, so port 8080 is looked for as
// ":1F90"; state 0A is listening. A table that cannot be opened yields no lines and so false.
bool ListedAsListening(const char* table, uint16_t port) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() >= 5 && local.ends_with(wanted)) return true;
    }
    return false;
}

}  // namespace

uint16_t FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 when bind or getsockname fails, which tells the caller that no port was found.
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool WaitListening(uint16_t port, unsigned limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (ListedAsListening("/proc/net/tcp", port) || ListedAsListening("/proc/net/tcp6", port))
            return true;
        // Checked after the tables, so even a limit of 0 looks once.
        if (Clock::now() >= deadline) return false;
        // The kernel tells of no new listener: the table is looked at again.
        ::usleep(5000);
    }
}

}  // namespace testsupport
