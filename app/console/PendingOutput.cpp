/*
 * Writes bytes to a non-blocking descriptor and queues what it does not take. Put writes straight
 * through while nothing waits and otherwise appends to FBytes, which WriteSome, called after
 * poll() or from Drain, empties from FFront on. FPut and FTaken count bytes over the object's
 * life; comparing them with the marks tells how old the waiting data is, while FSince times the
 * reader's last progress.
 */
#include "app/console/PendingOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes what `fd` takes now, taking it off the front of `bytes`. False,
// with errno, when the write failed for good; a full descriptor is no
// failure.
bool WriteNow(int fd, std::string_view& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            if (n == 0) errno = ENOSPC;  // takes nothing, and never will
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Puts closer together than this share one mark of their age.
constexpr auto kMarkSpacing = std::chrono::milliseconds(10);

}  // namespace

bool PendingOutput::Put(std::string_view bytes, Clock::time_point now) {
    FPut += bytes.size();
    if (!bytes.empty()) {
        // The spacing is measured from the mark's first put, so a steady stream still gets new
        // marks: puts of 100 and 50 bytes at 0 and 5 ms share the mark {150, 0 ms}, and one at 12
        // ms starts another.
        if (!FMarks.empty() && now - FMarks.back().when < kMarkSpacing) {
            FMarks.back().end = FPut;
        } else {
            FMarks.push_back({FPut, now});
        }
    }
    if (!Empty()) {  // behind what waits, in order
        FBytes.append(bytes);
        return WriteSome(now);
    }
    // Nothing waits: straight from `bytes`, keeping only what is not taken.
    const size_t size = bytes.size();
    if (!WriteNow(FFd, bytes)) return false;
    Taken(size - bytes.size());
    if (!bytes.empty()) {
        FBytes.assign(bytes);
        FSince = now;
    }
    return true;
}

void PendingOutput::Taken(size_t n) {
    FTaken += n;
    while (!FMarks.empty() && FMarks.front().end <= FTaken) FMarks.pop_front();
}

std::optional<PendingOutput::Clock::time_point> PendingOutput::OldestWaiting() const {
    if (Empty() || FMarks.empty()) return std::nullopt;
    return FMarks.front().when;
}

bool PendingOutput::WriteSome(Clock::time_point now) {
    std::string_view rest = std::string_view(FBytes).substr(FFront);
    const size_t before = rest.size();
    if (!WriteNow(FFd, rest)) return false;
    Taken(before - rest.size());
    if (rest.empty()) {
        Drop();
        return true;
    }
    FFront += before - rest.size();
    // Erasing only past the half keeps the moving cheap: in a 100-byte buffer 30 written bytes
    // just advance FFront, 30 more make 60 > 50, and the remaining 40 move to the front.
    if (FFront > FBytes.size() / 2) {  // what was written goes, now and then
        FBytes.erase(0, FFront);
        FFront = 0;
    }
    // Only progress restarts the stall clock; more bytes put behind a reader that takes nothing
    // leave it running.
    if (rest.size() < before || !FSince) FSince = now;
    return true;
}

int PendingOutput::MsUntilStalled(Clock::time_point now) const {
    if (Empty() || !FSince) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *FSince + std::chrono::milliseconds(kStallMs) - now)
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

PendingOutput::Drained PendingOutput::Drain(int stopFd) {
    while (!Empty()) {
        const int left = MsUntilStalled();
        // A poll() that times out changes nothing and comes back here, where the time left is now
        // 0.
        if (left == 0) return Drained::Stalled;
        pollfd fds[2] = {{FFd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, left) < 0) {
            if (errno == EINTR) continue;
            return Drained::Failed;
        }
        if (fds[1].revents) return Drained::Stopped;
        if (fds[0].revents && !WriteSome()) return Drained::Failed;
    }
    return Drained::All;
}

size_t PendingOutput::Drop() {
    const size_t dropped = Size();
    // Dropped bytes count as taken; otherwise FTaken would lag behind and later marks would
    // outlive their bytes.
    FTaken = FPut;
    FMarks.clear();
    FBytes.clear();
    FFront = 0;
    FSince.reset();
    return dropped;
}

int OwnNonBlockingDescriptor(int fd) {
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !(S_ISFIFO(before.st_mode) || S_ISCHR(before.st_mode))) {
        return -1;
    }
    // Opening a pseudo-terminal's master again would make a new terminal.
    int number = 0;
    if (::ioctl(fd, TIOCGPTN, &number) == 0) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return -1;
    struct stat after {};
    // Checks that the path led back to the same object, not merely to something that opened.
    if (::fstat(own, &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino || after.st_rdev != before.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}
