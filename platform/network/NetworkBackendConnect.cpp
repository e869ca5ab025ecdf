// Ports on other machines: their names, and the connection CreateFileA makes
// to one, each step within the limit.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/network/NetworkBackend.h"
#include "platform/objects/ErrorTable.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Rounds up, so 0.3 ms left becomes 1 and poll does not give up early. A deadline already past
// gives 0: poll would take a negative timeout as waiting without end.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// The name looked up by a thread of its own, so that a resolver that does
// not answer holds the caller no longer than the limit; the thread finishes
// by itself later and drops what it found.
struct Lookup {
    // Guards the fields below, which the resolver thread writes and lookUp reads.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int result = EAI_FAIL;
    addrinfo* found = nullptr;
    // Runs when the last of the two holders, caller or thread, lets go. A list that arrives after
    // the caller timed out is therefore freed here.
    ~Lookup() {
        if (found) ::freeaddrinfo(found);
    }
};

// On success the caller owns the list in *found and must free it. On a timeout the detached thread
// may still be running, so what it uses must not belong to this call's stack.
DWORD lookUp(const NetworkName& name, Clock::time_point deadline, addrinfo** found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Copies, because the thread takes them along and may outlive `name`.
    const std::string host = name.host;
    const std::string port = std::to_string(name.port);
    // An address needs no resolver.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // With AI_NUMERICHOST this fails at once for anything but a literal address, and that failure
    // only means that the resolver has to be asked.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, found) == 0) return ERROR_SUCCESS;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, hints, host, port] {
            addrinfo* result = nullptr;
            const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
            // Taken only after getaddrinfo returned; held during the lookup, it would keep the
            // waiting caller from waking at its deadline.
            std::lock_guard guard(lookup->lock);
            lookup->result = rc;
            lookup->found = result;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::unique_lock guard(lookup->lock);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!lookup->done.wait_until(guard, deadline, [&] { return lookup->finished; })) {
        return ERROR_SEM_TIMEOUT;
    }
    if (lookup->result == EAI_SYSTEM) return errnoToError(errno);
    if (lookup->result == EAI_MEMORY) return ERROR_NOT_ENOUGH_MEMORY;
    if (lookup->result != 0 || !lookup->found) return WSAHOST_NOT_FOUND;
    *found = std::exchange(lookup->found, nullptr);
    return ERROR_SUCCESS;
}

// Serves both an immediate failure of connect and one read later from SO_ERROR. The system's own
// ETIMEDOUT gives the same code as our deadline running out.
DWORD connectError(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ERROR_CONNECTION_REFUSED;
        case EHOSTUNREACH:
            return ERROR_HOST_UNREACHABLE;
        case ENETUNREACH:
            return ERROR_NETWORK_UNREACHABLE;
        case ETIMEDOUT:
            return ERROR_SEM_TIMEOUT;
        default:
            return errnoToError(error);
    }
}

// The result is ignored: an option the system refuses leaves the connection in use without it.
void setOption(int fd, int level, int option, int value) {
    ::setsockopt(fd, level, option, &value, sizeof value);
}

// Data goes out at once, as it would on a serial line; a link that died
// without a word is noticed within about 10 s: by keep-alive probes while
// idle, by the time unacknowledged data may wait while sending.
void tune(int fd) {
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // Idle for 4 s, then 3 probes 2 s apart: 4 + 3 * 2 = 10 s. TCP_USER_TIMEOUT below is in
    // milliseconds, so 10000 matches; change them together.
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 4);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 2);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, 10000);
}

// One address tried; the connected socket, or -1 with *error set.
int connectTo(const addrinfo& address, Clock::time_point deadline, DWORD* error) {
    // Non-blocking from the start, so that connect returns at once and the poll below can hold it
    // to the deadline.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        *error = errnoToError(errno);
        return -1;
    }
    // Every failure after the socket exists leaves through here, so the descriptor is not leaked.
    // The code is worked out before the call, so close cannot disturb the errno it came from.
    auto failed = [&](DWORD code) {
        ::close(fd);
        *error = code;
        return -1;
    };
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return failed(connectError(errno));
        // Repeats only when a signal interrupts poll; the time left is computed anew each round,
        // so signals do not stretch the limit.
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, remainingMs(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return failed(errnoToError(errno));
            if (ready == 0) return failed(ERROR_SEM_TIMEOUT);
            break;
        }
        // A socket turns writable when the connection fails as well as when it succeeds; only
        // SO_ERROR tells which.
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
        if (result != 0) return failed(connectError(result));
    }
    tune(fd);
    return fd;
}

}  // namespace

std::optional<NetworkName> parseNetworkName(std::string_view name, bool* malformed) {
    if (malformed) *malformed = false;
    NetworkName parsed;
    std::string_view rest;
    if (startsWithNoCase(name, "rfc2217://")) {
        parsed.telnet = true;
        rest = name.substr(10);
    } else if (startsWithNoCase(name, "socket://")) {
        rest = name.substr(9);
    } else {
        return std::nullopt;
    }
    auto bad = [&] {
        if (malformed) *malformed = true;
        return std::nullopt;
    };
    size_t colon = 0;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        // A bracket closing at 1 is "[]", an empty host.
        if (close == std::string_view::npos || close == 1) return bad();
        parsed.host = std::string(rest.substr(1, close - 1));
        // Hex digits, colons, dots, and a zone after '%' (fe80::1%eth0).
        for (char c : parsed.host) {
            const auto u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && c != ':' && c != '.' && c != '%' && c != '_' && c != '-') {
                return bad();
            }
        }
        // Brackets are for IPv6 only: "[localhost]:80" is malformed.
        if (parsed.host.find(':') == std::string::npos) return bad();
        colon = close + 1;
        if (colon >= rest.size() || rest[colon] != ':') return bad();
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1:80"
        // leaves ":1:80" as its port, which is not all digits.
        colon = rest.find(':');
        if (colon == std::string_view::npos || colon == 0) return bad();
        parsed.host = std::string(rest.substr(0, colon));
        for (char c : parsed.host) {
            const auto u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return bad();
        }
    }
    const std::string_view digits = rest.substr(colon + 1);
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    // Leading zeros pass: "00080" is 80.
    if (digits.empty() || digits.size() > 5) return bad();
    unsigned port = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return bad();
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return bad();
    parsed.port = static_cast<uint16_t>(port);
    return parsed;
}

std::unique_ptr<SerialBackend> openNetworkDevice(std::string_view name, DWORD* error) {
    *error = ERROR_SUCCESS;
    bool malformed = false;
    const std::optional<NetworkName> parsed = parseNetworkName(name, &malformed);
    if (!parsed) {
        if (malformed) *error = ERROR_BAD_PATHNAME;
        return nullptr;
    }
    // One deadline for lookup, connecting and negotiation together; a slow lookup leaves less for
    // the rest.
    const auto deadline = Clock::now() + kNetworkLimit;
    addrinfo* found = nullptr;
    if (const DWORD code = lookUp(*parsed, deadline, &found)) {
        *error = code;
        return nullptr;
    }
    // Every address the name has, in the resolver's order, until one takes
    // the connection; the reason given is the first address's.
    int fd = -1;
    DWORD first = ERROR_SUCCESS;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        DWORD code = ERROR_SUCCESS;
        fd = connectTo(*a, deadline, &code);
        // If the first address refuses and the second times out, the caller is told of the
        // refusal.
        if (fd < 0 && first == ERROR_SUCCESS) first = code;
        if (fd < 0 && code == ERROR_SEM_TIMEOUT) break;  // the limit is spent
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = first;
        return nullptr;
    }
    // From here the backend owns `fd`, so a failed negotiation needs no close of its own.
    auto backend = std::make_unique<NetworkBackend>(fd, parsed->telnet);
    if (const DWORD code = backend->negotiate(deadline)) {
        *error = code;
        return nullptr;
    }
    return backend;
}

}  // namespace platform

BOOL IsNetworkPortNameA(LPCSTR name) {
    if (!name) return FALSE;
    bool malformed = false;
    return platform::parseNetworkName(name, &malformed) || malformed ? TRUE : FALSE;
}
