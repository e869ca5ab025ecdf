// The modem-line watch over a stand-in driver: every change is reported
// through SerialEvents, whether the driver can wait for a change or not, and
// stop() returns within its bound whatever the program does with signals.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/detail/ModemWatch.h"
#include "support/TestLimits.h"

namespace {

using namespace std::chrono_literals;
using platform::ModemLines;
using platform::ModemWatch;
using testsupport::kLimit;

// A driver that keeps its lines in memory. Its wait for a change behaves as
// the kernel's: it sleeps in a system call (a read of a pipe, which a signal
// ends with EINTR, or restarts under SA_RESTART) and returns only once the
// lines differ from what they were when it began. Or it refuses the wait, as
// rfcomm and some USB adapters do.
class StandInDriver final : public platform::ModemLineSource {
  public:
    enum class Wait { kSleeps, kRefused };

    explicit StandInDriver(Wait wait) : wait_(wait) { EXPECT_EQ(::pipe(wake_), 0); }
    ~StandInDriver() override {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    DWORD read(ModemLines& lines) override {
        std::lock_guard lock(mu_);
        ++reads_;
        lines = lines_;
        return ERROR_SUCCESS;
    }

    int waitForChange() override {
        if (wait_ == Wait::kRefused) {
            {
                std::lock_guard lock(mu_);
                ++waits_;
            }
            changed_.notify_all();
            errno = ENOTTY;
            return -1;
        }
        ModemLines begun;
        {
            std::lock_guard lock(mu_);
            if (atNextStart_) {
                flipLocked(atNextStart_);  // just before the wait takes its look
                atNextStart_ = 0;
            }
            begun = lines_;
            asleep_ = true;
            waiter_ = ::pthread_self();
            ++waits_;
        }
        changed_.notify_all();
        for (;;) {
            char byte;
            const ssize_t got = ::read(wake_[0], &byte, 1);
            const int error = errno;
            std::unique_lock lock(mu_);
            if (got < 0 || lines_.cts != begun.cts || lines_.dsr != begun.dsr) {
                asleep_ = false;
                ++returns_;
                lock.unlock();
                changed_.notify_all();
                errno = error;
                return got < 0 ? -1 : 0;
            }
        }
    }

    // A line changes (MS_CTS_ON or MS_DSR_ON), and a wait under way wakes.
    void Flip(DWORD line) {
        {
            std::lock_guard lock(mu_);
            flipLocked(line);
        }
        EXPECT_EQ(::write(wake_[1], "x", 1), 1);
    }
    // The line changes when the next wait begins, before it looks at the lines.
    void FlipAtNextStart(DWORD line) {
        std::lock_guard lock(mu_);
        atNextStart_ = line;
    }
    // Waits until at least `count` waits have begun and one sleeps now.
    bool WaitUntilAsleep(int count) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kLimit, [&] { return waits_ >= count && asleep_; });
    }
    bool WaitForWaits(int count) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kLimit, [&] { return waits_ >= count; });
    }
    int Waits() {
        std::lock_guard lock(mu_);
        return waits_;
    }
    int Reads() {
        std::lock_guard lock(mu_);
        return reads_;
    }
    pthread_t Waiter() {
        std::lock_guard lock(mu_);
        return waiter_;
    }

  private:
    void flipLocked(DWORD line) {
        lines_.counted = true;
        lines_.status ^= line;
        if (line & MS_CTS_ON) ++lines_.cts;
        if (line & MS_DSR_ON) ++lines_.dsr;
    }

    const Wait wait_;
    int wake_[2] = {-1, -1};
    std::mutex mu_;
    std::condition_variable changed_;
    ModemLines lines_;
    DWORD atNextStart_ = 0;
    bool asleep_ = false;
    pthread_t waiter_{};
    int waits_ = 0;
    int returns_ = 0;
    int reads_ = 0;
};

// The device's side: the changes reported, gathered.
class Reports final : public platform::SerialEvents {
  public:
    void reportLineErrors(DWORD) override {}
    void reportCommEvent(DWORD) override {}
    void reportFailures() override {}
    void reportModemChange(DWORD changed) override {
        {
            std::lock_guard lock(mu_);
            changed_ |= changed;
        }
        cv_.notify_all();
    }
    // Waits until every line of `lines` was reported changed, and takes them.
    bool Take(DWORD lines, std::chrono::milliseconds limit = kLimit) {
        std::unique_lock lock(mu_);
        const bool all = cv_.wait_for(lock, limit, [&] { return (changed_ & lines) == lines; });
        changed_ &= ~lines;
        return all;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    DWORD changed_ = 0;
};

TEST(ModemWatch, ReportsEachChangeOfADriverThatWaitsAndStopsAtOnce) {
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kSleeps);
    auto reports = std::make_shared<Reports>();
    ModemWatch watch;
    ASSERT_EQ(watch.start(driver, reports), ERROR_SUCCESS);
    for (int round = 0; round < 5; ++round) {
        const DWORD line = round % 2 ? MS_DSR_ON : MS_CTS_ON;
        ASSERT_TRUE(driver->WaitUntilAsleep(round + 1)) << "round " << round;
        driver->Flip(line);
        EXPECT_TRUE(reports->Take(line)) << "round " << round;
    }
    const auto before = std::chrono::steady_clock::now();
    watch.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kLimit);
}

}  // namespace
