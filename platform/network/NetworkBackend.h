// The serial backend of a port on another machine, reached over TCP:
// `rfc2217://HOST:PORT` (Telnet with the COM-PORT option: the line's
// settings, line controls, line-state and modem-state notifications travel
// with the data) or `socket://HOST:PORT` (the bytes as they are, no line
// controls, as on a pseudo-terminal). HOST is a name, an IPv4 address or an
// IPv6 address in brackets.
//
// Above this backend a remote port is a serial device like any other: the
// connection dropping (the server ending, a reset, the keep-alive giving up
// on a silent link) is the device going away.
//
// Threading: as SerialBackend says. One lock of its own (mu_) orders its
// state, for startBreak, which comes without the device's lock; the backend
// never calls into the device: what it learns while reading (line errors,
// modem-line changes, the server pausing or resuming the output) goes back
// with the read's Transfer.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/TelnetCodec.h"
#include "platform/serial/SerialBackend.h"

namespace platform {

struct NetworkName {
    bool telnet = false;  // rfc2217://, else socket://
    std::string host;     // without the brackets of an IPv6 address
    uint16_t port = 0;
};

// The parts of `name` when it names a port on another machine. Null for every
// other name; null with *malformed set for a name that starts as one but
// does not go on as one.
std::optional<NetworkName> parseNetworkName(std::string_view name, bool* malformed = nullptr);

// How long connecting (the name looked up, TCP, the Telnet options agreed)
// and each setting's answer may take.
constexpr std::chrono::milliseconds kNetworkLimit{5000};

// CreateFileA's opener for such names: a connected backend, or null with
// *error 0 for another name and the reason otherwise (ERROR_CONNECTION_REFUSED,
// WSAHOST_NOT_FOUND, ERROR_SEM_TIMEOUT for a server that did not answer in
// time, ERROR_NOT_SUPPORTED for one without the COM-PORT option...).
std::unique_ptr<SerialBackend> openNetworkDevice(std::string_view name, DWORD* error);

class NetworkBackend final : public SerialBackend, private telnet::DecoderEvents {
  public:
    // Takes ownership of the connected socket `fd`.
    NetworkBackend(int fd, bool telnet);
    ~NetworkBackend() override;
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    // Telnet: offers and asks for the options and waits for the server's
    // word on COM-PORT; 0, or ERROR_SEM_TIMEOUT / ERROR_NOT_SUPPORTED /
    // kDeviceGoneError.
    DWORD negotiate(std::chrono::steady_clock::time_point deadline);

    int pollFd() const override { return fd_; }
    Transfer read(uint8_t* buffer, size_t size) override;
    Transfer write(const uint8_t* data, size_t size) override;
    DWORD getState(DCB& dcb) override;
    DWORD setState(const DCB& dcb) override;
    DWORD purge(bool receive, bool transmit) override;
    DWORD queueSizes(DWORD& in, DWORD& out) override;
    DWORD modemStatus(DWORD& status) override;
    DWORD lineControl(DWORD function) override;
    DWORD startBreak(std::chrono::milliseconds stall, const std::atomic<bool>& cancel) override;
    DWORD watchModemLines() override;
    bool writesPaused() const override { return suspended_.load(std::memory_order_relaxed); }
    bool hasBuffered() const override;

  private:
    using Clock = std::chrono::steady_clock;
    enum class ComPort : uint8_t { Unknown, Agreed, Refused };
    // The second half of a doubled IAC that a send cut off: it goes before
    // any other byte; once it went, the write that began it counts the byte.
    enum class Owed : uint8_t { None, Iac, Paid };

    // telnet::DecoderEvents
    void negotiation(uint8_t verb, uint8_t option) override;
    void comPort(const telnet::ComPortCommand& command) override;

    // Each *Locked runs with mu_ held.
    void queueControlLocked(const std::vector<uint8_t>& bytes);
    // Sends what control bytes wait; true once none does.
    bool flushControlLocked();
    // Reads what waits on the socket into the stash (bounded); false when
    // nothing more came.
    bool pumpLocked();
    // Decodes `n` received bytes at `at` in place; the data bytes' count.
    size_t decodeLocked(uint8_t* at, size_t n);
    // Waits until `done` holds, reading the socket meanwhile; 0, or
    // ERROR_TIMEOUT at `deadline`, or the device's failure.
    template <class Done>
    DWORD waitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Done done);
    void lostLocked() { gone_ = true; }
    // Sends SET-CONTROL `value` (DTR, RTS or the break state) and waits a
    // little for the server's answer: 0, ERROR_NOT_SUPPORTED when the answer
    // says the line is otherwise, or the device's failure.
    DWORD setControlLocked(std::unique_lock<std::mutex>& lock, uint8_t value);
    Transfer goneTransfer() const;
    void addNotificationsLocked(Transfer& t);

    const int fd_;
    const bool telnet_;
    mutable std::mutex mu_;
    bool gone_ = false;
    telnet::Decoder decoder_;
    std::vector<uint8_t> control_;  // control bytes not yet sent
    size_t controlSent_ = 0;
    Owed owed_ = Owed::None;
    std::vector<uint8_t> stash_;  // data read while waiting for an answer
    size_t stashAt_ = 0;
    std::vector<uint8_t> encoded_;
    // Options: BINARY, SUPPRESS-GO-AHEAD, COM-PORT, on our side and the server's.
    std::array<bool, 3> ours_{};
    std::array<bool, 3> oursAsked_{};
    std::array<bool, 3> theirs_{};
    std::array<bool, 3> theirsAsked_{};
    ComPort comPort_ = ComPort::Unknown;
    struct AnswerSlot {
        uint32_t count = 0;  // answers so far
        uint32_t value = 0;  // the last one's value
    };
    std::array<AnswerSlot, 16> answers_{};
    // SET-CONTROL's answers by what they are about (the break state, DTR,
    // RTS), and which of these the server left unanswered once: it is not
    // waited for again on this connection.
    std::array<AnswerSlot, 3> controlAnswers_{};
    std::array<bool, 3> controlSilent_{};
    std::optional<uint8_t> modemState_;  // the last NOTIFY-MODEMSTATE
    DWORD pendingErrors_ = 0;            // CE_* not yet handed to the device
    DWORD pendingModemChanges_ = 0;      // MS_* not yet handed to the device
    bool flowChanged_ = false;
    std::atomic<bool> suspended_{false};
    DCB state_{};  // the settings the server confirmed (or were asked of a socket)
};

}  // namespace platform
