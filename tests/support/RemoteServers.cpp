/*
 * Gives tests a remote serial port to connect to, either a ser2net child process or a thread that
 * plays a script on each connection it accepts. Scripts talk through Send and Receive, which also
 * watch an eventfd that the destructor writes, so a script waiting in them ends when the server
 * goes. ParseClient splits the client's raw bytes into data, options and port commands, and the
 * small builders make the escaped answers. ServeOpening joins both halves to carry a client
 * through its first settings.
 */
#include "support/RemoteServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/Win32Internal.h"
#include "support/TestLimits.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// WILL, WONT, DO and DONT are the consecutive values 251 to 254, which lets ParseClient recognise
// all four with one range test from kWill to kDont.
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254, kDo = 253;
constexpr uint8_t kComPort = 44;

}  // namespace

// ---- ser2net -----------------------------------------------------------------

Ser2net::Ser2net(const TempDir& dir, const std::string& device, bool telnet, uint16_t port)
    : telnet_(telnet), port_(port ? port : FreeTcpPort()) {
    const std::string config = dir.File("ser2net.yaml");
    {
        // The inner block closes the stream, so the whole configuration is on disk before the
        // child is started and reads it.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\n"
            << "connection: &remote\n"
            << "  accepter: " << (telnet ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_
            << "\n"
            << "  connector: serialdev," << device << ",9600n81,local\n"
            << "  options:\n"
            << "    kickolduser: true\n";
    }
    ChildProcess::Setup setup;
    // In the foreground, its own configuration only, no pid file of the system's.
    setup.args = {"/usr/sbin/ser2net", "-n", "-c", config, "-P", dir.File("ser2net.pid")};
    child_ = std::make_unique<ChildProcess>(setup);
    // A child that did not start skips the wait for the port, and ready_ is then false at once.
    ready_ = child_->Started() && WaitListening(port_, kLimitMs);
}

std::string Ser2net::Url() const {
    return std::string(telnet_ ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

// Waits for the exit after the signal, within the limit, so that a caller does not normally go on
// while the old process still holds its port.
void Ser2net::Kill() {
    if (!child_) return;
    child_->Signal(SIGKILL);
    child_->WaitExit(static_cast<int>(kLimitMs));
}

// ---- the scripted server ---------------------------------------------------------

ScriptedServer::ScriptedServer(Script script, bool acceptConnections)
    : script_(std::move(script)),
      accept_(acceptConnections),
      heard_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address was bound with port 0, which lets the kernel pick a free one; getsockname has
    // written the choice back into the same structure.
    port_ = ntohs(address.sin_port);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Comes last because Run uses the listener and the eventfd. Without the thread a client can
    // still connect, since the kernel completes connections into the backlog, but no script
    // answers it.
    if (accept_) thread_ = std::thread([this] { Run(); });
}

// The flag is set before the eventfd is written, so a thread woken by it finds Stopping() true.
// Nothing reads the eventfd, so it stays readable and ends every later poll too. The join has to
// come before the closes, because the thread still uses the descriptors, and it lasts until a
// running script returns.
ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(stopFd_);
    CloseHandle(heard_);
}

std::string ScriptedServer::Url(bool telnet) const {
    return std::string(telnet ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::Run() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections_;
        script_(fd, *this);
        ::close(fd);
    }
}

bool ScriptedServer::Send(int fd, std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        // The limit holds for each wait for room, not for the whole call. On false, a first part
        // of the bytes may already have gone out.
        if (::poll(fds, 2, static_cast<int>(kLimitMs)) <= 0 || fds[1].revents) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // by default end the test process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

std::string ScriptedServer::Receive(int fd, unsigned limitMs,
                                    const std::function<bool(const std::string&)>& enough) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is first asked with nothing read. An empty function means reading until the
    // limit, a close or a stop, and the bytes read so far are returned in each case.
    while (!(enough && enough(got))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // In slices, so that a condition on something else than the bytes is seen.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 20)));
        if (ready < 0 || fds[1].revents) break;
        if (ready == 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        SetEvent(heard_);
    }
    return got;
}

// ---- the client's side of the conversation, as a server sees it -------------------

ClientCommands ParseClient(std::string_view bytes) {
    ClientCommands out;
    size_t i = 0;
    // Where char is signed, a byte of 255 would compare as -1 and never equal kIac, hence the
    // cast.
    auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    while (i < bytes.size()) {
        if (at(i) != kIac) {
            out.data.push_back(bytes[i++]);
            continue;
        }
        // A sequence cut off at the end is left out rather than guessed at; ServeOpening parses
        // again from the start once more bytes have come.
        if (i + 1 >= bytes.size()) break;
        const uint8_t command = at(i + 1);
        if (command == kIac) {
            out.data.push_back(static_cast<char>(kIac));
            i += 2;
        } else if (command >= kWill && command <= kDont) {
            if (i + 2 >= bytes.size()) break;
            out.options.emplace_back(command, at(i + 2));
            i += 3;
        } else if (command == kSb) {
            // IAC SB option command value... IAC SE, the value's IACs doubled.
            size_t k = i + 2;
            std::string body;
            bool complete = false;
            while (k < bytes.size()) {
                // The doubled IAC must be tested before the end mark: 255 255 240 is a value byte
                // 255 followed by 240, not the end of the block.
                if (at(k) == kIac && k + 1 < bytes.size() && at(k + 1) == kIac) {
                    body.push_back(static_cast<char>(kIac));
                    k += 2;
                } else if (at(k) == kIac && k + 1 < bytes.size() && at(k + 1) == kSe) {
                    k += 2;
                    complete = true;
                    break;
                } else {
                    body.push_back(bytes[k++]);
                }
            }
            if (!complete) break;
            // The body is option, command, value: 44 1 0 0 37 128 is stored as command 1 with the
            // four bytes of 9600. Blocks of other options are consumed without being recorded.
            if (body.size() >= 2 && static_cast<uint8_t>(body[0]) == kComPort) {
                out.comPort.emplace_back(static_cast<uint8_t>(body[1]), body.substr(2));
            }
            i = k;
        } else {
            i += 2;
        }
    }
    return out;
}

std::string Negotiation(uint8_t verb, uint8_t option) {
    return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// Only the value is escaped, since the frame's own IACs must stay single. Command 101 with the
// value byte 255 becomes 255 250 44 101 255 255 255 240.
std::string ComPortCommand(uint8_t serverCommand, std::string_view value) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                    static_cast<char>(serverCommand)};
    for (char c : value) {
        out.push_back(c);
        if (static_cast<uint8_t>(c) == kIac) out.push_back(c);
    }
    out += {static_cast<char>(kIac), static_cast<char>(kSe)};
    return out;
}

// Gives the low bytes, highest first: 9600 in 4 bytes is 0 0 37 128. More than 4 bytes must not be
// asked for, as shifting a 32-bit value by 32 or more is undefined.
std::string BigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

bool ServeOpening(int fd, ScriptedServer& server, ClientCommands* seen, std::string_view first) {
    if (!server.Send(fd, Negotiation(kDo, kComPort) + Negotiation(kWill, 0) + Negotiation(kDo, 0) +
                             Negotiation(kWill, 3)))
        return false;
    std::string all;
    size_t answered = 0;
    bool settingsDone = false;
    while (!settingsDone) {
        const std::string more =
            server.Receive(fd, kLimitMs, [](const std::string& s) { return !s.empty(); });
        if (more.empty()) return false;
        all += more;
        const ClientCommands parsed = ParseClient(all);
        // Each round parses everything received so far, so a command split over two reads is
        // completed; the index keeps those handled earlier from being answered twice.
        for (; answered < parsed.comPort.size(); ++answered) {
            const auto& [command, value] = parsed.comPort[answered];
            if (command >= 1 && command <= 4) {
                if (!first.empty() && !server.Send(fd, first)) return false;
                first = {};
                // A server's answer carries the client's command number plus 100, so command 1 is
                // answered as 101 with the same value.
                if (!server.Send(fd, ComPortCommand(static_cast<uint8_t>(command + 100), value)))
                    return false;
            }
            // The stop size comes last of the settings at an open.
            if (command == 4) settingsDone = true;
        }
    }
    if (seen) *seen = ParseClient(all);
    return true;
}

// The second field of statm counts pages, so 1000 pages of 4096 bytes give 4096000. The result is
// 0 when the file cannot be read.
uint64_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace testsupport
