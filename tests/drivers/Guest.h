// What the driver tests need of the test guest around them: its ports, the
// line to the host that runs it (for what only the world outside the machine
// can do: pull the USB adapter out, plug it back in, send a break), and plain
// descriptors on the ports for the far side of a test and for looking at a
// line's settings from outside the component.
//
// The guest's ports (scripts/test-drivers):
//   /dev/ttyS1    a 16550 (8250 driver), cabled to the adapter
//   /dev/ttyUSB0  an FTDI adapter (ftdi_sio)
//   /dev/ttyS2    a 16550 whose far end only sends breaks
//   /dev/ttyACM0  a USB modem-class port (cdc_acm) whose far end is a USB
//                 gadget in the guest itself, /dev/ttyGS0: opening the
//                 gadget's end raises DSR and DCD, closing it drops them
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace drivers {

inline const std::string kUart = "/dev/ttyS1";
inline const std::string kAdapter = "/dev/ttyUSB0";
inline const std::string kBreakUart = "/dev/ttyS2";
inline const std::string kAcm = "/dev/ttyACM0";
inline const std::string kGadget = "/dev/ttyGS0";

// Limits inside the guest, where software emulation runs everything 10 to 50
// times slower than the host: a wait that reaches its limit is a failure.
constexpr unsigned kGuestLimitMs = 60000;

// Asks the host for `word` ("unplug", "replug", "break") and waits for its
// answer; false, with the host's reason in `why`, when it failed or no
// answer came within the limit. Safe from one thread at a time.
bool AskHost(const std::string& word, std::string* why = nullptr);

// Waits until `path` exists (or, with `present` false, no longer exists),
// woken by the kernel's notice of the change, not by looking again and again.
bool WaitForPath(const std::string& path, bool present, unsigned limitMs = kGuestLimitMs);

// A plain descriptor on a port, in raw mode at `baud` 8N1 with no flow
// control: the far side of a test, or an outside look at a line (root opens
// a port that the component holds exclusively).
class RawPort {
  public:
    // Opens without changing the line's settings when `baud` is 0.
    explicit RawPort(const std::string& path, uint32_t baud = 115200);
    ~RawPort();
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    termios Settings() const;
    bool SetSettings(const termios& settings);

    // Writes every byte; false when the limit or an error comes first.
    bool WriteAll(std::string_view bytes, unsigned limitMs = kGuestLimitMs);
    // Reads what comes within `limitMs` (at most `most` bytes, at least one
    // unless the limit passes first).
    std::string ReadSome(size_t most, unsigned limitMs);
    // Reads until `count` bytes came or the limit passed.
    std::string Read(size_t count, unsigned limitMs = kGuestLimitMs);
    // Reads until what came ends with `tail`; false at the limit.
    bool ReadUntil(std::string_view tail, unsigned limitMs = kGuestLimitMs);

  private:
    int fd_ = -1;
};

}  // namespace drivers
