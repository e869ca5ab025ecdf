// A terminal's line controls: DTR and RTS, the break state, the modem lines'
// states and changes, and the driver's low-latency mode.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <thread>

#include "platform/objects/ErrorTable.h"
#include "platform/terminal/TerminalBackend.h"

namespace platform {
namespace {

// Drivers without the request answer ENOTTY or EINVAL.
DWORD unsupportedOr(int error) {
    return error == ENOTTY || error == EINVAL ? ERROR_NOT_SUPPORTED : errnoToError(error);
}

}  // namespace

DWORD TerminalBackend::modemStatus(DWORD& status) { return readModemStatus(fd_, status); }

DWORD TerminalBackend::lineControl(DWORD function) {
    // The kernel accepts a break on a pseudo-terminal and does nothing: a
    // device without modem lines has no wire to hold in a break either, and
    // says so.
    DWORD status = 0;
    if (const DWORD error = modemStatus(status)) return error;
    int result = 0;
    int line = 0;
    switch (function) {
        case CLRBREAK:
            result = ::ioctl(fd_, TIOCCBRK);
            break;
        case SETDTR:
        case CLRDTR:
            line = TIOCM_DTR;
            result = ::ioctl(fd_, function == SETDTR ? TIOCMBIS : TIOCMBIC, &line);
            break;
        default:  // SETRTS, CLRRTS
            line = TIOCM_RTS;
            result = ::ioctl(fd_, function == SETRTS ? TIOCMBIS : TIOCMBIC, &line);
            break;
    }
    return result == 0 ? ERROR_SUCCESS : unsupportedOr(errno);
}

bool TerminalBackend::outputGone(int& queued) const {
    // The driver's count (an adapter's includes what is on its way over USB).
    // The UART's last bytes in its shift register are left to the kernel's
    // own short wait: the FTDI driver's line status does not always say when
    // its transmitter is empty.
    return ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0;
}

DWORD TerminalBackend::startBreak(std::chrono::milliseconds stall,
                                  const std::atomic<bool>& cancel) {
    using Clock = std::chrono::steady_clock;
    DWORD status = 0;
    if (const DWORD error = modemStatus(status)) return error;
    // The kernel's TIOCSBRK first waits, without end, for the output to go;
    // it is called only once the driver holds none, so that wait is short.
    int queued = 0;
    int seen = -1;
    auto moved = Clock::now();
    while (!outputGone(queued)) {
        if (cancel.load()) return ERROR_OPERATION_ABORTED;
        const auto now = Clock::now();
        if (queued != seen) {
            seen = queued;
            moved = now;
        } else if (now - moved >= stall) {
            return ERROR_TIMEOUT;
        }
        // A character lasts about 1 ms at 9600 baud.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (::ioctl(fd_, TIOCSBRK) != 0) return unsupportedOr(errno);
    return ERROR_SUCCESS;
}

DWORD TerminalBackend::setLowLatency(bool on) {
    serial_struct info{};
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return unsupportedOr(errno);
    const bool was = (info.flags & ASYNC_LOW_LATENCY) != 0;
    if (was == on) return ERROR_SUCCESS;
    if (on) {
        info.flags |= ASYNC_LOW_LATENCY;
    } else {
        info.flags &= ~ASYNC_LOW_LATENCY;
    }
    if (::ioctl(fd_, TIOCSSERIAL, &info) != 0) return unsupportedOr(errno);
    // The driver keeps the mode past the close; the close puts back what the
    // port had before this opening changed it.
    if (!lowLatencyBefore_) lowLatencyBefore_ = was;
    return ERROR_SUCCESS;
}

void TerminalBackend::restoreLowLatency() {
    if (lowLatencyBefore_) setLowLatency(*lowLatencyBefore_);
}

DWORD TerminalBackend::watchModemLines() {
    DWORD status = 0;
    if (const DWORD error = modemStatus(status)) return error;
    return modemWatch_.start(terminalLineSource(fd_), events_);
}

void TerminalBackend::stopWatchingModemLines() { modemWatch_.stop(); }

}  // namespace platform
