/*
 * Carries requests to the host and gives the tests raw access to serial ports, with blocking steps
 * built on poll and a limit in milliseconds. Functions that may wait several times fix one
 * deadline on the steady clock at the start and give each poll only what is left, so a trickle of
 * bytes or events cannot stretch the limit. AskHost keeps one shared descriptor for the control
 * line, while each RawPort owns its own and closes it on destruction.
 */
#include "Guest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace drivers {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as a wait without end. Fractions are cut
// off, so 0.9 ms left already counts as expired.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The control line to the host (ttyS3), opened once, raw, so that nothing
// the host sends is echoed back to it as a request.
int HostLine() {
    // The first call opens the line and later calls get the same descriptor; a failed open is
    // remembered as -1 too.
    static const int fd = [] {
        const int line = ::open("/dev/ttyS3", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (line < 0) return -1;
        termios t{};
        ::tcgetattr(line, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(line, TCSANOW, &t);
        ::tcflush(line, TCIOFLUSH);
        return line;
    }();
    return fd;
}

}  // namespace

bool AskHost(const std::string& word, std::string* why) {
    std::string scratch;
    std::string& reason = why ? *why : scratch;
    const int line = HostLine();
    if (line < 0) {
        reason = std::string("/dev/ttyS3: ") + std::strerror(errno);
        return false;
    }
    const std::string request = word + "\n";
    if (::write(line, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        reason = std::string("writing the request: ") + std::strerror(errno);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kGuestLimitMs);
    std::string got;
    // Complete lines already in `got` are used up before the next poll, since one read may bring
    // several. Asked for "replug", a read of "ok unplug\nok re" drops the first line and keeps "ok
    // re" until the rest arrives.
    for (;;) {
        const size_t end = got.find('\n');
        if (end != std::string::npos) {
            const std::string answer = got.substr(0, end);
            got.erase(0, end + 1);
            if (answer == "ok " + word) return true;
            // Only the start is compared, so the host can add its reason after the word.
            if (answer.rfind("failed " + word, 0) == 0) {
                reason = answer;
                return false;
            }
            continue;  // an answer to an earlier request that gave up waiting
        }
        pollfd p{line, POLLIN, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        if (ready <= 0) {
            reason = "no answer from the host to " + word;
            return false;
        }
        char buffer[256];
        const ssize_t n = ::read(line, buffer, sizeof buffer);
        if (n <= 0) {
            reason = "the control line closed";
            return false;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
}

bool WaitForPath(const std::string& path, bool present, unsigned limitMs) {
    namespace fs = std::filesystem;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    const std::string folder = fs::path(path).parent_path().string();
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
    // The watch is in place before the first look at the path: a change between that look and the
    // poll is already queued and wakes the poll at once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    bool done = false;
    for (;;) {
        std::error_code ec;
        done = fs::exists(path, ec) == present;
        if (done || RemainingMs(deadline) == 0) break;
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, RemainingMs(deadline)) > 0) {
            // The events only serve to wake the loop, which looks at the path itself. They are
            // drained until the non-blocking read fails, or the next poll would return
            // immediately.
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return done;
}

RawPort::RawPort(const std::string& path, uint32_t baud) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || baud == 0) return;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw sets 8 data bits and no parity but leaves these two flags alone.
    t.c_cflag &= ~(CRTSCTS | CSTOPB);
    ::cfsetspeed(&t, baud == 9600 ? B9600 : baud == 19200 ? B19200 : B115200);
    ::tcsetattr(fd_, TCSANOW, &t);
}

RawPort::~RawPort() {
    if (fd_ >= 0) ::close(fd_);
}

termios RawPort::Settings() const {
    termios t{};
    ::tcgetattr(fd_, &t);
    return t;
}

bool RawPort::SetSettings(const termios& settings) {
    return ::tcsetattr(fd_, TCSANOW, &settings) == 0;
}

bool RawPort::WriteAll(std::string_view bytes, unsigned limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        // A full output queue (EAGAIN) or a signal is no failure; the poll below waits for room.
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    }
    return true;
}

std::string RawPort::ReadSome(size_t most, unsigned limitMs) {
    std::string got(most, '\0');
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limitMs)) <= 0) return {};
    const ssize_t n = ::read(fd_, got.data(), most);
    // Empty stands for the limit, an error and a hangup alike.
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
}

std::string RawPort::Read(size_t count, unsigned limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string got;
    while (got.size() < count && RemainingMs(deadline) > 0) {
        // Asks only for what is missing, so later bytes stay queued for the next read: with 5 of 8
        // received, at most 3.
        const std::string more =
            ReadSome(count - got.size(), static_cast<unsigned>(RemainingMs(deadline)));
        if (more.empty()) break;  // the limit, or the line hung up
        got += more;
    }
    return got;
}

bool RawPort::ReadUntil(std::string_view tail, unsigned limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string got;
    // The tail may arrive split over several reads, so everything received is kept and compared.
    while (!got.ends_with(tail) && RemainingMs(deadline) > 0) {
        const std::string more = ReadSome(4096, static_cast<unsigned>(RemainingMs(deadline)));
        if (more.empty()) break;
        got += more;
    }
    return got.ends_with(tail);
}

}  // namespace drivers
