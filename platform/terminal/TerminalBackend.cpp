// Moving bytes through a terminal device, without blocking.
#include "platform/terminal/TerminalBackend.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/objects/ErrorTable.h"

namespace platform {
namespace {

// A device that went away: the far side of a pseudo-terminal closed (EIO), a
// USB adapter unplugged (EIO, ENXIO, ENODEV), a hung-up line (read gives 0).
bool meansGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE;
}

Transfer fromResult(ssize_t n) {
    Transfer t;
    if (n > 0) {
        t.count = static_cast<size_t>(n);
    } else if (n == 0) {
        t.gone = true;  // end of input: a terminal gives it only once hung up
        t.error = kDeviceGoneError;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        t.wouldBlock = true;
    } else if (meansGone(errno)) {
        t.gone = true;
        t.error = kDeviceGoneError;
    } else {
        t.error = errnoToError(errno);
    }
    return t;
}

std::atomic<LineErrorSource*> gLineErrorSource{nullptr};

}  // namespace

LineErrorSource* setLineErrorSource(LineErrorSource* source) {
    return gLineErrorSource.exchange(source);
}

LineErrorSource* lineErrorSource() { return gLineErrorSource.load(std::memory_order_acquire); }

TerminalBackend::~TerminalBackend() {
    // Its thread uses the descriptor: it ends before the number can be reused.
    modemWatch_.stop();
    restoreLowLatency();
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock taken at open
}

bool TerminalBackend::readCounters(LineCounters& counters) const {
    if (source_) return source_->readCounters(fd_, counters);
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return false;
    counters.frame = static_cast<uint32_t>(ic.frame);
    counters.parity = static_cast<uint32_t>(ic.parity);
    counters.overrun = static_cast<uint32_t>(ic.overrun);
    counters.brk = static_cast<uint32_t>(ic.brk);
    counters.bufOverrun = static_cast<uint32_t>(ic.buf_overrun);
    return true;
}

Transfer TerminalBackend::read(uint8_t* buffer, size_t size) {
    if (size == 0) return {};
    ssize_t n;
    if (!marks_) {
        do {
            n = ::read(fd_, buffer, size);
        } while (n < 0 && errno == EINTR);
        return fromResult(n);
    }
    // Never more raw bytes than the request holds: the marks only shrink them,
    // so nothing read is left over for a later request.
    constexpr size_t kChunk = 4096;
    raw_.resize(std::min(size, kChunk));
    do {
        n = ::read(fd_, raw_.data(), raw_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return fromResult(n);
    const MarkCounts counts = parser_.parse(raw_.data(), static_cast<size_t>(n), buffer);
    Transfer t;
    t.count = counts.data;
    LineCounters counters;
    if (readCounters(counters)) t.lineErrors = classifier_.classify(counts, counters);
    return t;
}

Transfer TerminalBackend::write(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    ssize_t n;
    do {
        n = ::write(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        Transfer t;
        t.wouldBlock = true;
        return t;
    }
    return fromResult(n);
}

namespace {

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

}  // namespace

DWORD TerminalBackend::purge(bool receive, bool transmit) {
    // A pseudo-terminal has no transmitter: what was written is already the
    // far side's. Flushing its output would throw away bytes the kernel has
    // accepted but not yet moved to the far side, depending on timing alone.
    if (transmit && isPseudoTerminal(fd_)) transmit = false;
    if (!receive && !transmit) return ERROR_SUCCESS;
    const int which = receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH;
    if (::tcflush(fd_, which) != 0) return errnoToError(errno);
    if (receive) parser_.reset();
    return ERROR_SUCCESS;
}

DWORD TerminalBackend::queueSizes(DWORD& in, DWORD& out) {
    int waiting = 0;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) return errnoToError(errno);
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return errnoToError(errno);
    in = static_cast<DWORD>(std::max(waiting, 0));
    out = static_cast<DWORD>(std::max(queued, 0));
    return ERROR_SUCCESS;
}

}  // namespace platform
