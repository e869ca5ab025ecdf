// Moving bytes and settings through a port on another machine, without
// blocking beyond the limit.
#include "platform/network/NetworkBackend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/objects/ErrorTable.h"

namespace platform {
namespace {

using namespace telnet;

// The most data kept while a call waits for an answer; a server that sends
// more before answering is not read further, and the wait ends at its limit.
constexpr size_t kStashLimit = size_t{1} << 20;
// The most control bytes kept for a server that does not read them.
constexpr size_t kControlLimit = size_t{64} << 10;
// The most raw bytes read at once.
constexpr size_t kReadChunk = 16384;
// How long a line control waits for the server's answer. Servers answer at
// once or never (ser2net leaves DTR and RTS unanswered on a device without
// them), so the wait is short, and made once per kind of control.
constexpr std::chrono::milliseconds kControlAnswerLimit{500};
// The most data bytes encoded for one send.
constexpr size_t kWriteChunk = 32768;

// The index of the options this side takes part in; -1 for others.
int optionIndex(uint8_t option) {
    switch (option) {
        case kBinary:
            return 0;
        case kSuppressGoAhead:
            return 1;
        case kComPort:
            return 2;
        default:
            return -1;
    }
}

bool meansLost(int error) {
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == EHOSTUNREACH ||
           error == ENETUNREACH || error == ENOTCONN || error == ECONNABORTED || error == ENETDOWN;
}

// NOTIFY-LINESTATE bits to CE_* conditions.
DWORD lineErrorsOf(uint32_t state) {
    DWORD errors = 0;
    if (state & 0x02) errors |= CE_OVERRUN;
    if (state & 0x04) errors |= CE_RXPARITY;
    if (state & 0x08) errors |= CE_FRAME;
    if (state & 0x10) errors |= CE_BREAK;
    return errors;
}

// NOTIFY-MODEMSTATE's line bits to MS_* bits.
DWORD linesOf(uint8_t state) {
    DWORD lines = 0;
    if (state & 0x10) lines |= MS_CTS_ON;
    if (state & 0x20) lines |= MS_DSR_ON;
    if (state & 0x40) lines |= MS_RING_ON;
    if (state & 0x80) lines |= MS_RLSD_ON;
    return lines;
}

// Its delta bits (a ring's trailing edge among them) to MS_* bits.
DWORD deltasOf(uint8_t state) {
    DWORD lines = 0;
    if (state & 0x01) lines |= MS_CTS_ON;
    if (state & 0x02) lines |= MS_DSR_ON;
    if (state & 0x04) lines |= MS_RING_ON;
    if (state & 0x08) lines |= MS_RLSD_ON;
    return lines;
}

uint32_t stopSizeOf(BYTE stopBits) {
    return stopBits == TWOSTOPBITS ? 2 : stopBits == ONE5STOPBITS ? 3 : 1;
}

uint32_t parityOf(BYTE parity) {
    switch (parity) {
        case ODDPARITY:
            return 2;
        case EVENPARITY:
            return 3;
        case MARKPARITY:
            return 4;
        case SPACEPARITY:
            return 5;
        default:
            return 1;
    }
}

// What a SET-CONTROL value is about: 0 the break state, 1 DTR, 2 RTS; none
// for flow control.
std::optional<size_t> controlGroupOf(uint32_t value) {
    if (value >= 4 && value <= 6) return 0;
    if (value >= 7 && value <= 9) return 1;
    if (value >= 10 && value <= 12) return 2;
    return std::nullopt;
}

uint32_t controlOf(DWORD function) {
    switch (function) {
        case SETDTR:
            return 8;
        case CLRDTR:
            return 9;
        case SETRTS:
            return 11;
        case CLRRTS:
            return 12;
        default:  // CLRBREAK
            return 6;
    }
}

}  // namespace

NetworkBackend::NetworkBackend(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
    state_.DCBlength = sizeof(DCB);
    state_.BaudRate = 9600;
    state_.fBinary = 1;
    state_.ByteSize = 8;
    state_.Parity = NOPARITY;
    state_.StopBits = ONESTOPBIT;
    state_.fDtrControl = DTR_CONTROL_ENABLE;
    state_.fRtsControl = RTS_CONTROL_ENABLE;
    state_.XonChar = 0x11;
    state_.XoffChar = 0x13;
    state_.XonLim = 2048;
    state_.XoffLim = 512;
}

NetworkBackend::~NetworkBackend() { ::close(fd_); }

// ---- the Telnet conversation ----------------------------------------------

DWORD NetworkBackend::negotiate(Clock::time_point deadline) {
    if (!telnet_) return ERROR_SUCCESS;
    std::unique_lock lock(mu_);
    std::vector<uint8_t> offer;
    for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        appendNegotiation(offer, kWill, option);
        oursAsked_[static_cast<size_t>(optionIndex(option))] = true;
    }
    for (uint8_t option : {kBinary, kSuppressGoAhead}) {
        appendNegotiation(offer, kDo, option);
        theirsAsked_[static_cast<size_t>(optionIndex(option))] = true;
    }
    queueControlLocked(offer);
    const DWORD error = waitLocked(lock, deadline, [this] { return comPort_ != ComPort::Unknown; });
    if (error == ERROR_TIMEOUT) return ERROR_SEM_TIMEOUT;
    if (error) return error;
    if (comPort_ == ComPort::Refused) return ERROR_NOT_SUPPORTED;
    // Line errors and breaks, and every modem line. Common servers do not
    // answer these, so nothing waits for an answer.
    std::vector<uint8_t> masks;
    appendComPort(masks, cpo::kSetLineStateMask, 0x1E, 1);
    appendComPort(masks, cpo::kSetModemStateMask, 0xFF, 1);
    queueControlLocked(masks);
    flushControlLocked();
    return gone_ ? kDeviceGoneError : ERROR_SUCCESS;
}

void NetworkBackend::negotiation(uint8_t verb, uint8_t option) {
    const int index = optionIndex(option);
    const auto i = static_cast<size_t>(index);
    std::vector<uint8_t> reply;
    switch (verb) {
        case kDo:
            if (index < 0) {
                appendNegotiation(reply, kWont, option);
                break;
            }
            if (!ours_[i] && !oursAsked_[i]) appendNegotiation(reply, kWill, option);
            ours_[i] = true;
            oursAsked_[i] = false;
            if (option == kComPort) comPort_ = ComPort::Agreed;
            break;
        case kDont:
            if (index < 0) break;
            if (ours_[i]) appendNegotiation(reply, kWont, option);
            ours_[i] = false;
            oursAsked_[i] = false;
            if (option == kComPort && !theirs_[i]) comPort_ = ComPort::Refused;
            break;
        case kWill:
            if (index < 0) {
                appendNegotiation(reply, kDont, option);
                break;
            }
            if (!theirs_[i] && !theirsAsked_[i]) appendNegotiation(reply, kDo, option);
            theirs_[i] = true;
            theirsAsked_[i] = false;
            // Some servers offer the option themselves (pyserial's does) as
            // well as, or before, taking ours: either way it is spoken.
            if (option == kComPort) comPort_ = ComPort::Agreed;
            break;
        default:  // WONT
            if (index < 0) break;
            if (theirs_[i]) appendNegotiation(reply, kDont, option);
            theirs_[i] = false;
            theirsAsked_[i] = false;
            break;
    }
    if (!reply.empty()) queueControlLocked(reply);
}

void NetworkBackend::comPort(const ComPortCommand& command) {
    switch (command.command) {
        case cpo::kNotifyLineState:
            pendingErrors_ |= lineErrorsOf(command.value);
            return;
        case cpo::kNotifyModemState: {
            const auto state = static_cast<uint8_t>(command.value);
            // The first one tells how the lines are, not how they changed.
            if (modemState_) {
                pendingModemChanges_ |= (linesOf(state) ^ linesOf(*modemState_)) | deltasOf(state);
            }
            modemState_ = state;
            return;
        }
        case cpo::kFlowControlSuspend:
        case cpo::kFlowControlResume: {
            const bool suspend = command.command == cpo::kFlowControlSuspend;
            if (suspended_.exchange(suspend) != suspend) flowChanged_ = true;
            return;
        }
        case cpo::kSetControl:
            if (const auto group = controlGroupOf(command.value)) {
                ++controlAnswers_[*group].count;
                controlAnswers_[*group].value = command.value;
            }
            return;
        default:
            if (command.command < answers_.size()) {
                AnswerSlot& slot = answers_[command.command];
                ++slot.count;
                slot.value = command.value;
            }
            return;
    }
}

void NetworkBackend::queueControlLocked(const std::vector<uint8_t>& bytes) {
    if (control_.size() - controlSent_ + bytes.size() > kControlLimit) return;  // never read
    control_.insert(control_.end(), bytes.begin(), bytes.end());
}

bool NetworkBackend::flushControlLocked() {
    if (gone_) return false;
    if (owed_ == Owed::Iac) {
        const uint8_t iac = kIac;
        const ssize_t n = ::send(fd_, &iac, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) lostLocked();
            return false;
        }
        owed_ = Owed::Paid;
    }
    while (controlSent_ < control_.size()) {
        const ssize_t n = ::send(fd_, control_.data() + controlSent_,
                                 control_.size() - controlSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) lostLocked();
            return false;
        }
        controlSent_ += static_cast<size_t>(n);
    }
    control_.clear();
    controlSent_ = 0;
    return true;
}

size_t NetworkBackend::decodeLocked(uint8_t* at, size_t n) {
    if (!telnet_) return n;
    const size_t data = decoder_.decode(at, n, at, *this);
    flushControlLocked();  // the replies the commands asked for
    return data;
}

bool NetworkBackend::pumpLocked() {
    flushControlLocked();
    if (gone_ || stash_.size() - stashAt_ >= kStashLimit) return false;
    uint8_t raw[kReadChunk];
    const ssize_t n = ::recv(fd_, raw, sizeof raw, MSG_DONTWAIT);
    if (n == 0) {
        lostLocked();
        return false;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) lostLocked();
        return false;
    }
    const size_t data = decodeLocked(raw, static_cast<size_t>(n));
    if (stashAt_ > 0 && stashAt_ == stash_.size()) {
        stash_.clear();
        stashAt_ = 0;
    }
    stash_.insert(stash_.end(), raw, raw + data);
    return true;
}

template <class Done>
DWORD NetworkBackend::waitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                                 Done done) {
    for (;;) {
        while (!done() && pumpLocked()) {
        }
        if (done()) return ERROR_SUCCESS;
        if (gone_) return kDeviceGoneError;
        const auto now = Clock::now();
        if (now >= deadline) return ERROR_TIMEOUT;
        // A short sleep at most: another thread may take the answer meanwhile.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int ms = static_cast<int>(std::min<int64_t>(left.count(), 50));
        pollfd p{fd_, static_cast<short>(POLLIN | (control_.empty() ? 0 : POLLOUT)), 0};
        lock.unlock();
        ::poll(&p, 1, ms);
        lock.lock();
    }
}

// ---- data -----------------------------------------------------------------

Transfer NetworkBackend::goneTransfer() const {
    Transfer t;
    t.gone = true;
    t.error = kDeviceGoneError;
    return t;
}

void NetworkBackend::addNotificationsLocked(Transfer& t) {
    t.lineErrors = std::exchange(pendingErrors_, 0);
    t.modemChanges = std::exchange(pendingModemChanges_, 0);
    t.flowChanged = std::exchange(flowChanged_, false);
}

bool NetworkBackend::hasBuffered() const {
    std::lock_guard lock(mu_);
    return stashAt_ < stash_.size() || pendingErrors_ || pendingModemChanges_ || flowChanged_;
}

Transfer NetworkBackend::read(uint8_t* buffer, size_t size) {
    std::lock_guard lock(mu_);
    Transfer t;
    if (size == 0) return t;
    if (stashAt_ < stash_.size()) {
        const size_t n = std::min(size, stash_.size() - stashAt_);
        std::memcpy(buffer, stash_.data() + stashAt_, n);
        stashAt_ += n;
        t.count = n;
        if (stashAt_ == stash_.size()) {
            stash_.clear();
            stashAt_ = 0;
        }
    }
    if (t.count < size && !gone_) {
        // Decoded in place: the data never outgrows what was received.
        const size_t room = std::min(size - t.count, kReadChunk);
        const ssize_t n = ::recv(fd_, buffer + t.count, room, MSG_DONTWAIT);
        if (n > 0) {
            t.count += decodeLocked(buffer + t.count, static_cast<size_t>(n));
        } else if (n == 0) {
            lostLocked();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            t.wouldBlock = true;
        } else if (meansLost(errno)) {
            lostLocked();
        } else {
            t.error = errnoToError(errno);
        }
    }
    addNotificationsLocked(t);
    if (gone_) {
        const Transfer g = goneTransfer();
        t.gone = g.gone;
        t.error = g.error;
    }
    return t;
}

Transfer NetworkBackend::write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mu_);
    if (gone_) return goneTransfer();
    Transfer t;
    if (size == 0) return t;
    if (!flushControlLocked() || suspended_.load()) {
        if (gone_) return goneTransfer();
        t.wouldBlock = true;
        return t;
    }
    if (owed_ == Owed::Paid) {
        // The 0xFF whose second half has just gone is this write's first byte.
        owed_ = Owed::None;
        if (data[0] == kIac) {
            t.count = 1;
            ++data;
            --size;
            if (size == 0) return t;
        }
    }
    const size_t chunk = std::min(size, kWriteChunk);
    const uint8_t* out = data;
    size_t length = chunk;
    if (telnet_) {
        // Grown only: a vector made larger again zero-fills what it adds.
        if (encoded_.size() < 2 * chunk) encoded_.resize(2 * chunk);
        length = escape(data, chunk, encoded_.data());
        out = encoded_.data();
    }
    ssize_t n;
    do {
        n = ::send(fd_, out, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            t.wouldBlock = true;
        } else if (meansLost(errno)) {
            lostLocked();
            return goneTransfer();
        } else if (t.count == 0) {
            t.error = errnoToError(errno);
        }
        return t;
    }
    auto sent = static_cast<size_t>(n);
    if (!telnet_) {
        t.count += sent;
    } else if (sent == length) {
        t.count += chunk;  // all of it: no need to find where the cut fell
    } else {
        // The data bytes whose encoding went out whole; a doubled IAC cut
        // in two owes its second half before anything else goes.
        size_t at = 0;
        size_t whole = 0;
        while (whole < chunk) {
            const size_t need = data[whole] == kIac ? 2 : 1;
            if (at + need > sent) {
                if (at + 1 == sent && need == 2) owed_ = Owed::Iac;
                break;
            }
            at += need;
            ++whole;
        }
        t.count += whole;
    }
    if (t.count == 0) t.wouldBlock = true;
    return t;
}

// ---- settings ---------------------------------------------------------------

DWORD NetworkBackend::getState(DCB& dcb) {
    std::lock_guard lock(mu_);
    dcb = state_;
    return ERROR_SUCCESS;
}

DWORD NetworkBackend::setState(const DCB& dcb) {
    std::unique_lock lock(mu_);
    if (gone_) return kDeviceGoneError;
    if (!telnet_) {
        // The bytes as they are: the line's settings are the far side's.
        state_ = dcb;
        return ERROR_SUCCESS;
    }
    if (comPort_ != ComPort::Agreed) return ERROR_NOT_SUPPORTED;
    struct Asked {
        uint8_t command;
        uint32_t value;
        size_t size;
        uint32_t before;
    };
    std::vector<Asked> asked = {
        {cpo::kSetBaudRate, dcb.BaudRate, 4, 0},
        {cpo::kSetDataSize, dcb.ByteSize, 1, 0},
        {cpo::kSetStopSize, stopSizeOf(dcb.StopBits), 1, 0},
    };
    // The server's parity is left as its port has it unless another is asked.
    if (dcb.Parity != state_.Parity) asked.push_back({cpo::kSetParity, parityOf(dcb.Parity), 1, 0});
    std::vector<uint8_t> commands;
    for (Asked& a : asked) {
        a.before = answers_[a.command].count;
        appendComPort(commands, a.command, a.value, a.size);
    }
    // Flow control likewise, sent without waiting: servers differ in
    // answering it.
    const bool rtsCts = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    const bool wasRtsCts = state_.fOutxCtsFlow || state_.fRtsControl == RTS_CONTROL_HANDSHAKE;
    if (rtsCts != wasRtsCts || dcb.fOutX != state_.fOutX) {
        appendComPort(commands, cpo::kSetControl, rtsCts ? 3 : dcb.fOutX ? 2 : 1, 1);
    }
    queueControlLocked(commands);
    const DWORD error = waitLocked(lock, Clock::now() + kNetworkLimit, [&] {
        return std::all_of(asked.begin(), asked.end(),
                           [&](const Asked& a) { return answers_[a.command].count != a.before; });
    });
    if (error) return error;
    for (const Asked& a : asked) {
        if (answers_[a.command].value != a.value) return ERROR_NOT_SUPPORTED;
    }
    state_ = dcb;
    state_.DCBlength = sizeof(DCB);
    return ERROR_SUCCESS;
}

DWORD NetworkBackend::purge(bool receive, bool transmit) {
    std::lock_guard lock(mu_);
    if (gone_) return ERROR_SUCCESS;
    if (receive) {
        // What has arrived so far is dropped, the commands in it still heard.
        stash_.clear();
        stashAt_ = 0;
        for (size_t dropped = 0; dropped < kStashLimit && pumpLocked();) {
            dropped += stash_.size();
            stash_.clear();
        }
        stash_.clear();
    }
    if (telnet_ && (receive || transmit) && comPort_ == ComPort::Agreed) {
        std::vector<uint8_t> command;
        appendComPort(command, cpo::kPurgeData, receive && transmit ? 3 : receive ? 1 : 2, 1);
        queueControlLocked(command);
        flushControlLocked();
    }
    return ERROR_SUCCESS;
}

DWORD NetworkBackend::queueSizes(DWORD& in, DWORD& out) {
    std::lock_guard lock(mu_);
    int waiting = 0;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) waiting = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
    in = static_cast<DWORD>(stash_.size() - stashAt_ + static_cast<size_t>(std::max(waiting, 0)));
    out = static_cast<DWORD>(control_.size() - controlSent_ +
                             static_cast<size_t>(std::max(queued, 0)));
    return ERROR_SUCCESS;
}

// ---- line controls -------------------------------------------------------------

DWORD NetworkBackend::modemStatus(DWORD& status) {
    std::lock_guard lock(mu_);
    if (!telnet_ || comPort_ != ComPort::Agreed) return ERROR_NOT_SUPPORTED;
    status = modemState_ ? linesOf(*modemState_) : 0;
    return ERROR_SUCCESS;
}

DWORD NetworkBackend::lineControl(DWORD function) {
    std::unique_lock lock(mu_);
    if (!telnet_ || comPort_ != ComPort::Agreed) return ERROR_NOT_SUPPORTED;
    if (gone_) return kDeviceGoneError;
    return setControlLocked(lock, static_cast<uint8_t>(controlOf(function)));
}

DWORD NetworkBackend::setControlLocked(std::unique_lock<std::mutex>& lock, uint8_t value) {
    const size_t group = controlGroupOf(value).value_or(0);
    const uint32_t before = controlAnswers_[group].count;
    std::vector<uint8_t> command;
    appendComPort(command, cpo::kSetControl, value, 1);
    queueControlLocked(command);
    flushControlLocked();
    if (gone_) return kDeviceGoneError;
    if (controlSilent_[group]) return ERROR_SUCCESS;
    const DWORD error = waitLocked(lock, Clock::now() + kControlAnswerLimit,
                                   [&] { return controlAnswers_[group].count != before; });
    if (error == ERROR_TIMEOUT) {
        // Sent, and taken as done: a server that does not answer this control
        // is not waited for again. The read path takes a late answer.
        controlSilent_[group] = true;
        return ERROR_SUCCESS;
    }
    if (error) return error;
    // The answer is the state the server's line is in now.
    return controlAnswers_[group].value == value ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

DWORD NetworkBackend::startBreak(std::chrono::milliseconds /*stall*/,
                                 const std::atomic<bool>& /*cancel*/) {
    std::unique_lock lock(mu_);
    if (!telnet_ || comPort_ != ComPort::Agreed) return ERROR_NOT_SUPPORTED;
    if (gone_) return kDeviceGoneError;
    // The server takes commands in order with the data: whatever was written
    // before the break reaches its line before the break does.
    return setControlLocked(lock, 5);
}

DWORD NetworkBackend::watchModemLines() {
    std::lock_guard lock(mu_);
    if (!telnet_ || comPort_ != ComPort::Agreed) return ERROR_NOT_SUPPORTED;
    // The server tells of every change itself. What it told before the lines
    // were followed says how they were, not that they changed (ser2net
    // answers the mask with the lines as they are and a delta for each one
    // that is on): as a local port's watch, this one starts from the lines
    // as they are.
    pendingModemChanges_ = 0;
    return ERROR_SUCCESS;
}

}  // namespace platform
