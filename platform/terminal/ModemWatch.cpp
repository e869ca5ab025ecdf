#include "platform/terminal/ModemWatch.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/objects/ErrorTable.h"
#include "platform/terminal/BlockingCall.h"

namespace platform {
namespace {

constexpr int kLines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
// How often the lines are read where the kernel's wait cannot be had.
constexpr auto kPoll = std::chrono::milliseconds(50);
// How often a kick comes while it has not found the thread in its wait.
constexpr auto kKick = std::chrono::milliseconds(20);
// How often, and how long, the checker looks for the thread asleep in a wait.
constexpr auto kLook = std::chrono::milliseconds(1);
constexpr auto kLookLimit = std::chrono::milliseconds(1000);

DWORD statusOf(int lines) {
    DWORD status = 0;
    if (lines & TIOCM_CTS) status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) status |= MS_DSR_ON;
    if (lines & TIOCM_RNG) status |= MS_RING_ON;
    if (lines & TIOCM_CD) status |= MS_RLSD_ON;
    return status;
}

// Every signal blocked on the calling thread while it lives, so that the
// threads it starts begin with them blocked.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t before_;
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

    // The kernel shows what a thread that is not running sleeps in; a thread
    // asleep in the ioctl has taken the driver's counters by then.
    Asleep asleepInWait(pid_t thread) override {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(thread));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Asleep::kUnknown;
        char text[256];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) return Asleep::kUnknown;
        text[got] = '\0';
        long number = -1;
        unsigned long first = 0;
        unsigned long second = 0;
        if (std::sscanf(text, "%ld %lx %lx", &number, &first, &second) != 3) return Asleep::kNo;
        const bool inWait = number == SYS_ioctl && first == static_cast<unsigned long>(fd_) &&
                            second == static_cast<unsigned long>(TIOCMIWAIT);
        return inWait ? Asleep::kYes : Asleep::kNo;
    }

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

struct ModemWatch::Shared {
    Shared(std::shared_ptr<ModemLineSource> source, std::weak_ptr<SerialEvents> events)
        : source(std::move(source)), events(std::move(events)) {}

    const std::shared_ptr<ModemLineSource> source;
    const std::weak_ptr<SerialEvents> events;
    BlockingCall call;

    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    // The watcher's wait, for the checker: its number, whether it runs, the
    // lines looked at before it, and whether a blind checker kicks it.
    unsigned long wait = 0;
    bool waiting = false;
    ModemLines before;
    bool kick = false;
    pid_t thread = 0;
};

namespace {

using Shared = ModemWatch::Shared;
using Asleep = ModemLineSource::Asleep;

void watchLines(std::shared_ptr<Shared> shared, ModemLines seen) {
    Shared& s = *shared;
    {
        std::lock_guard lock(s.mu);
        s.thread = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    bool reading = false;  // the lines are read at an interval instead
    bool kick = true;      // the first wait is checked once it has begun
    for (;;) {
        if (!reading) {
            {
                std::lock_guard lock(s.mu);
                ++s.wait;
                s.waiting = true;
                s.before = seen;
                s.kick = kick;
            }
            s.cv.notify_all();
            const int result = s.call.run([&s] { return s.source->waitForChange(); });
            const int error = errno;
            {
                std::lock_guard lock(s.mu);
                s.waiting = false;
            }
            // Ended by stop(), which may have given up on this thread and
            // closed the device: nothing more of it is touched.
            if (s.call.ended()) return;
            if (result != 0 && error != EINTR) {
                // A driver that cannot wait, or a signal the program took
                // over; else the device went away.
                if (error != ENOTTY && error != EINVAL && error != ENOSYS) return;
                reading = true;
            }
        } else {
            std::unique_lock lock(s.mu);
            if (s.cv.wait_for(lock, kPoll, [&s] { return s.stopping; })) return;
        }
        ModemLines now;
        if (s.source->read(now) != ERROR_SUCCESS) return;  // the device went away
        const DWORD changed = changedLines(seen, now);
        seen = now;
        if (changed) {
            const auto device = s.events.lock();
            if (!device) return;
            device->reportModemChange(changed);
        }
        // A change starts a burst; a kick that found nothing new ends the
        // kicking.
        kick = changed != 0;
    }
}

// Checks each wait of the watcher once it has begun; sleeps while none has.
void checkWaits(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mu);
    unsigned long checked = 0;
    for (;;) {
        s.cv.wait(lock, [&] { return s.stopping || (s.waiting && s.wait != checked); });
        if (s.stopping) return;
        checked = s.wait;
        const ModemLines before = s.before;
        const pid_t thread = s.thread;
        const bool kick = s.kick;
        const auto over = [&] { return s.stopping || !s.waiting || s.wait != checked; };
        const auto giveUp = std::chrono::steady_clock::now() + kLookLimit;
        while (!over()) {
            lock.unlock();
            const Asleep asleep = s.source->asleepInWait(thread);
            lock.lock();
            if (over()) break;
            if (asleep == Asleep::kYes) {
                lock.unlock();
                ModemLines now;
                const bool read = s.source->read(now) == ERROR_SUCCESS;
                if (read && changedLines(before, now)) s.call.interrupt();
                lock.lock();
                break;
            }
            if (asleep == Asleep::kUnknown) {
                if (!kick) break;
                if (s.cv.wait_for(lock, kKick, over)) break;
                lock.unlock();
                s.call.interrupt();
                lock.lock();
                continue;
            }
            if (std::chrono::steady_clock::now() >= giveUp) break;
            s.cv.wait_for(lock, kLook, over);
        }
    }
}

}  // namespace

DWORD ModemWatch::start(std::shared_ptr<ModemLineSource> source,
                        std::weak_ptr<SerialEvents> events) {
    if (shared_) return ERROR_SUCCESS;
    // Chosen here, on a thread of the program, whose mask tells which
    // signals it keeps for itself.
    BlockingCall::available();
    try {
        ModemLines first;
        source->read(first);
        auto shared = std::make_shared<Shared>(std::move(source), std::move(events));
        AllSignalsBlocked blocked;
        checker_ = std::thread([shared] { checkWaits(shared); });
        try {
            watcher_ = std::thread([shared, first] { watchLines(shared, first); });
        } catch (const std::exception&) {
            {
                std::lock_guard lock(shared->mu);
                shared->stopping = true;
            }
            shared->cv.notify_all();
            checker_.join();
            throw;
        }
        shared_ = std::move(shared);
    } catch (const std::exception&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

void ModemWatch::stop() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mu);
        shared_->stopping = true;
    }
    shared_->cv.notify_all();
    checker_.join();
    if (shared_->call.end()) {
        watcher_.join();
    } else {
        watcher_.detach();  // it holds `shared` and ends once its wait returns
    }
    shared_.reset();
}

}  // namespace platform
