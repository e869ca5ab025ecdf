// Follows a terminal's modem lines (CTS, DSR, RI, DCD): a thread of its own
// sleeps in the kernel's wait for a change (TIOCMIWAIT) and tells the device
// which lines changed. The kernel wakes that wait on a change or a signal
// only, so stopping it is a BlockingCall's end. An idle line costs no wake-up.
//
// Where that wait cannot be had, the thread reads the lines every 50 ms
// instead, while the watch runs: a driver that refuses the wait (rfcomm, some
// USB adapters answer ENOTTY or EINVAL), no signal to end it (none chosen, or
// none free), or a program that took the library's signal over. That
// reading ends at once on stop(), without a signal.
//
// The kernel's wait looks only for changes after it has begun, and nothing
// tells the thread when it has: a change between its look at the lines and
// the wait's start would go unreported until the next one. So a second
// thread checks each wait once it has surely begun: it looks for the waiting
// thread asleep in the wait (the line source says so, for a terminal from
// /proc), then compares the lines with the look before the wait, and ends
// the wait by the signal when they differ. Where the source cannot tell, the
// first wait and each that follows a change (changes come in bursts: a
// board's reset, a modem answering) are kicked by the signal every few
// milliseconds until a kick finds the thread in the wait; a change just
// before a wait that follows a kick which found nothing is then reported only
// with the next change.
//
// Contract: start() and stop() on any thread, never at once (the device
// calls them under its lock or after it is closed); the threads call back
// only through `events`, which they lock for each report. The lines are
// first looked at in start(), so every change after start() returns is
// reported. stop() holds no lock while it waits, and returns once the
// threads have ended, or, when the program took the signal over or the wait
// does not end (BlockingCall::kEndLimit), leaves the waiting thread to end by
// itself: it holds what it uses, and once its wait returns it ends without
// another call to the source. Changes are found by the driver's change
// counters where it keeps them (a line that went off and on again counts),
// else by the lines' states. The threads block every signal but the
// library's own, so that none of the program's lands on them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/serial/SerialBackend.h"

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
    // -1 with errno (EINTR when a signal came; ENOTTY or EINVAL when the
    // driver cannot wait so).
    virtual int waitForChange() = 0;
    // Whether thread `thread` sleeps in waitForChange now, past its look at
    // the lines; kUnknown when that cannot be seen.
    enum class Asleep { kNo, kYes, kUnknown };
    virtual Asleep asleepInWait(pid_t /*thread*/) { return Asleep::kUnknown; }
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

    // What the threads share; kept by them for as long as they run.
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
    std::thread watcher_;  // waits for changes
    std::thread checker_;  // checks each wait once it has begun
};

// The MS_* bits of the lines that are on, from TIOCMGET; 0 or the error code
// (ERROR_NOT_SUPPORTED for a device without modem lines).
DWORD readModemStatus(int fd, DWORD& status);

}  // namespace platform
