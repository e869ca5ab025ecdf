// Follows a terminal's modem lines (CTS, DSR, RI, DCD) without polling: a
// thread of its own sleeps in the kernel's wait for a change (TIOCMIWAIT) and
// tells the device which lines changed. The kernel wakes that wait on a
// change or a signal only, so stopping it is a BlockingCall's end.
//
// The kernel's wait looks only for changes after it has begun, and nothing
// tells when it has: a change between the look at the lines and the wait's
// start would go unreported until the next one. So the first wait, and each
// that follows a change (changes come in bursts: a board's reset, a modem
// answering), is kicked once it has surely begun: a timer signals the thread
// every few milliseconds until a kick finds it in the wait, and the lines are
// compared again then. An idle line costs no wake-up.
//
// Contract: start() and stop() on any thread, never at once (the device
// calls them under its lock or after it is closed); stop() returns once the
// thread has ended and holds no lock while it waits, and the thread calls
// back only through `events`, which it locks for each report. The lines are
// first looked at in start(), so every change after start() returns is
// reported. Changes are found by the driver's change counters where it keeps
// them (a line that went off and on again counts), else by the lines' states.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/detail/BlockingCall.h"
#include "platform/detail/SerialBackend.h"

namespace platform {

// The modem lines at one moment: their states always, and the driver's change
// counters where it keeps them.
struct ModemLines {
    DWORD status = 0;  // MS_* bits of the lines that are on
    bool counted = false;
    std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
};

// The two calls a watch makes to the driver; the terminal's ioctls in the
// product, a stand-in driver in tests.
class ModemLineSource {
  public:
    virtual ~ModemLineSource() = default;
    // The lines as they are now; 0 or the error code.
    virtual DWORD read(ModemLines& lines) = 0;
    // Sleeps until one of the lines changes after the call has begun: 0, or
    // -1 with errno (EINTR when a signal came).
    virtual int waitForChange() = 0;
};

// The product's source: a terminal's TIOCGICOUNT, TIOCMGET and TIOCMIWAIT.
std::shared_ptr<ModemLineSource> terminalLineSource(int fd);

class ModemWatch {
  public:
    ModemWatch() = default;
    ~ModemWatch() { stop(); }
    ModemWatch(const ModemWatch&) = delete;
    ModemWatch& operator=(const ModemWatch&) = delete;

    // Starts following the lines of `source`, once; 0 or the error code.
    DWORD start(std::shared_ptr<ModemLineSource> source, std::weak_ptr<SerialEvents> events);
    void stop();

  private:
    void run(std::shared_ptr<ModemLineSource> source, std::weak_ptr<SerialEvents> events,
             ModemLines first);

    BlockingCall call_;
    std::thread thread_;
};

// The MS_* bits of the lines that are on, from TIOCMGET; 0 or the error code
// (ERROR_NOT_SUPPORTED for a device without modem lines).
DWORD readModemStatus(int fd, DWORD& status);

}  // namespace platform
