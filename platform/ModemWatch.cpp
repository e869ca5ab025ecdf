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

namespace {

// The MS_* bits of the lines that changed from `before` to `after`: a line
// that went off and on again counts, where the driver counts changes.
DWORD changedLines(const ModemLines& before, const ModemLines& after) {
    DWORD changed = before.status ^ after.status;
    if (before.counted && after.counted) {
        if (before.cts != after.cts) changed |= MS_CTS_ON;
        if (before.dsr != after.dsr) changed |= MS_DSR_ON;
        if (before.rng != after.rng) changed |= MS_RING_ON;
        if (before.dcd != after.dcd) changed |= MS_RLSD_ON;
    }
    return changed;
}

class TerminalLineSource final : public ModemLineSource {
  public:
    explicit TerminalLineSource(int fd) : fd_(fd) {}

    DWORD read(ModemLines& lines) override {
        serial_icounter_struct counts{};
        lines.counted = ::ioctl(fd_, TIOCGICOUNT, &counts) == 0;
        lines.cts = static_cast<std::uint32_t>(counts.cts);
        lines.dsr = static_cast<std::uint32_t>(counts.dsr);
        lines.rng = static_cast<std::uint32_t>(counts.rng);
        lines.dcd = static_cast<std::uint32_t>(counts.dcd);
        return readModemStatus(fd_, lines.status);
    }

    int waitForChange() override { return ::ioctl(fd_, TIOCMIWAIT, kLines); }

  private:
    int fd_;
};

}  // namespace

std::shared_ptr<ModemLineSource> terminalLineSource(int fd) {
    return std::make_shared<TerminalLineSource>(fd);
}

DWORD readModemStatus(int fd, DWORD& status) {
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        // A pseudo-terminal answers ENOTTY, some drivers EINVAL: no lines.
        return errno == EINVAL ? ERROR_NOT_SUPPORTED : errnoToError(errno);
    }
    status = statusOf(lines);
    return ERROR_SUCCESS;
}

DWORD ModemWatch::start(std::shared_ptr<ModemLineSource> source,
                        std::weak_ptr<SerialEvents> events) {
    if (thread_.joinable()) return ERROR_SUCCESS;
    if (!BlockingCall::available()) return ERROR_NOT_SUPPORTED;
    try {
        ModemLines first;
        source->read(first);
        thread_ =
            std::thread([this, source = std::move(source), events = std::move(events),
                         first]() mutable { run(std::move(source), std::move(events), first); });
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

void ModemWatch::run(std::shared_ptr<ModemLineSource> source, std::weak_ptr<SerialEvents> events,
                     ModemLines first) {
    Kick kick;
    ModemLines seen = first;
    bool kicked = true;  // the first wait is checked once it has begun
    for (;;) {
        if (kicked) kick.arm();
        const int result = call_.run([&source] { return source->waitForChange(); });
        const int error = errno;
        kick.disarm();
        // Ended by stop(); else a wait that failed: the device went away.
        if (call_.ended() || (result != 0 && error != EINTR)) return;
        ModemLines now;
        source->read(now);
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
