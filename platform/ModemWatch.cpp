#include "platform/detail/ModemWatch.h"

#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "platform/detail/Errors.h"

namespace platform {
namespace {

constexpr int kLines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
// How often a kick comes while it has not found the thread in its wait.
constexpr long kKickNs = 20'000'000;

DWORD statusOf(int lines) {
    DWORD status = 0;
    if (lines & TIOCM_CTS) status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) status |= MS_DSR_ON;
    if (lines & TIOCM_RNG) status |= MS_RING_ON;
    if (lines & TIOCM_CD) status |= MS_RLSD_ON;
    return status;
}

// A timer that signals the calling thread, with the signal that ends a
// BlockingCall's wait, every kKickNs while armed.
class Kick {
  public:
    Kick() {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = BlockingCall::signalNumber();
        event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        made_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    }
    ~Kick() {
        if (made_) ::timer_delete(timer_);
    }
    Kick(const Kick&) = delete;
    Kick& operator=(const Kick&) = delete;

    void arm() { set(kKickNs); }
    void disarm() { set(0); }

  private:
    void set(long ns) {
        if (!made_) return;
        itimerspec when{};
        when.it_value.tv_nsec = ns;
        when.it_interval.tv_nsec = ns;
        ::timer_settime(timer_, 0, &when, nullptr);
    }
    timer_t timer_{};
    bool made_ = false;
};

}  // namespace

// What the lines looked like at one moment: the driver's change counters
// where it keeps them, the lines' states always.
struct ModemWatch::Snapshot {
    bool counted = false;
    serial_icounter_struct counts{};
    DWORD status = 0;

    static Snapshot take(int fd) {
        Snapshot s;
        s.counted = ::ioctl(fd, TIOCGICOUNT, &s.counts) == 0;
        readModemStatus(fd, s.status);
        return s;
    }
};

namespace {

using Snapshot = ModemWatch::Snapshot;

// The MS_* bits of the lines that changed from `before` to `after`: a line
// that went off and on again counts, where the driver counts changes.
DWORD changedLines(const Snapshot& before, const Snapshot& after) {
    DWORD changed = before.status ^ after.status;
    if (before.counted && after.counted) {
        if (before.counts.cts != after.counts.cts) changed |= MS_CTS_ON;
        if (before.counts.dsr != after.counts.dsr) changed |= MS_DSR_ON;
        if (before.counts.rng != after.counts.rng) changed |= MS_RING_ON;
        if (before.counts.dcd != after.counts.dcd) changed |= MS_RLSD_ON;
    }
    return changed;
}

}  // namespace

DWORD readModemStatus(int fd, DWORD& status) {
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        // A pseudo-terminal answers ENOTTY, some drivers EINVAL: no lines.
        return errno == EINVAL ? ERROR_NOT_SUPPORTED : errnoToError(errno);
    }
    status = statusOf(lines);
    return ERROR_SUCCESS;
}

DWORD ModemWatch::start(int fd, std::weak_ptr<SerialEvents> events) {
    if (thread_.joinable()) return ERROR_SUCCESS;
    if (!BlockingCall::available()) return ERROR_NOT_SUPPORTED;
    try {
        auto first = std::make_shared<Snapshot>(Snapshot::take(fd));
        thread_ = std::thread([this, fd, events = std::move(events), first = std::move(first)] {
            run(fd, events, first);
        });
    } catch (const std::exception&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

void ModemWatch::stop() {
    if (!thread_.joinable()) return;
    call_.end();
    thread_.join();
}

void ModemWatch::run(int fd, std::weak_ptr<SerialEvents> events, std::shared_ptr<Snapshot> first) {
    Kick kick;
    Snapshot seen = *first;
    bool kicked = true;  // the first wait is checked once it has begun
    for (;;) {
        if (kicked) kick.arm();
        const int result = call_.run([fd] { return ::ioctl(fd, TIOCMIWAIT, kLines); });
        const int error = errno;
        kick.disarm();
        // Ended by stop(); else a wait that failed: the device went away.
        if (call_.ended() || (result != 0 && error != EINTR)) return;
        const Snapshot now = Snapshot::take(fd);
        const DWORD changed = changedLines(seen, now);
        seen = now;
        if (changed) {
            const auto device = events.lock();
            if (!device) return;
            device->reportModemChange(changed);
        }
        // A wake-up by a change starts a burst; a kick (or another signal of
        // the process) that found nothing new ends the checking.
        kicked = changed != 0;
    }
}

}  // namespace platform
