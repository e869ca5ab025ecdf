// The serial backend of a terminal device (a serial port, USB adapter or
// pseudo-terminal) opened by CreateFileA.
//
// At open the line is put into raw binary mode: no echo, no line editing, no
// CR/LF translation, no signals, modem lines ignored (CLOCAL), 8 bits.
// Where the driver keeps error counters (TIOCGICOUNT works: real UARTs) the
// terminal layer is also asked to mark line errors in-band (PARMRK|INPCK);
// reads remove the marks again (ParityMarks.h). A pseudo-terminal has no
// counters: it keeps the kernel's fast raw path and never reports an error.
#pragma once

#include <optional>
#include <vector>

#include "platform/serial/LineErrorSource.h"
#include "platform/serial/SerialBackend.h"
#include "platform/terminal/ModemWatch.h"
#include "platform/terminal/ParityMarks.h"

namespace platform {

class TerminalBackend final : public SerialBackend {
  public:
    // Takes ownership of `fd`; `exclusive` when TIOCEXCL was set on it.
    TerminalBackend(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    // Raw mode and error marking; 0 or the error code.
    DWORD setUp();

    void attach(std::weak_ptr<SerialEvents> events) override { events_ = std::move(events); }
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
    DWORD setLowLatency(bool on) override;
    DWORD watchModemLines() override;
    void stopWatchingModemLines() override;

  private:
    bool readCounters(LineCounters& counters) const;
    // True once the driver holds no output to send; `queued` is what it holds.
    bool outputGone(int& queued) const;
    // Puts the driver's low-latency mode back as it was before setLowLatency.
    void restoreLowLatency();

    const int fd_;
    const bool exclusive_;
    LineErrorSource* const source_ = lineErrorSource();  // nullptr: the driver
    bool marks_ = false;  // PARMRK is on: reads go through the parser
    ParityMarkParser parser_;
    MarkClassifier classifier_;
    std::vector<uint8_t> raw_;
    std::weak_ptr<SerialEvents> events_;
    ModemWatch modemWatch_;                 // stopped first when the backend goes
    std::optional<bool> lowLatencyBefore_;  // set once this opening changed it
};

}  // namespace platform
