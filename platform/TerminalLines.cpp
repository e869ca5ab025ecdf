// A terminal's line controls: DTR and RTS, the break state, the modem lines'
// states and changes, and the driver's low-latency mode.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/detail/Errors.h"
#include "platform/detail/TerminalBackend.h"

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
        case SETBREAK:
            result = ::ioctl(fd_, TIOCSBRK);
            break;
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

DWORD TerminalBackend::setLowLatency(bool on) {
    serial_struct info{};
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return unsupportedOr(errno);
    if (on) {
        info.flags |= ASYNC_LOW_LATENCY;
    } else {
        info.flags &= ~ASYNC_LOW_LATENCY;
    }
    if (::ioctl(fd_, TIOCSSERIAL, &info) != 0) return unsupportedOr(errno);
    return ERROR_SUCCESS;
}

DWORD TerminalBackend::watchModemLines() {
    DWORD status = 0;
    if (const DWORD error = modemStatus(status)) return error;
    return modemWatch_.start(terminalLineSource(fd_), events_);
}

void TerminalBackend::stopWatchingModemLines() { modemWatch_.stop(); }

}  // namespace platform
