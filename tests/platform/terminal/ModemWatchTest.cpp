// The modem-line watch over a stand-in driver: every change is reported
// through SerialEvents, whether the driver can wait for a change or not, and
// stop() returns within its bound whatever the program does with signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/terminal/BlockingCall.h"
#include "platform/terminal/ModemWatch.h"
#include "support/OwnProcess.h"
#include "support/TestLimits.h"

namespace {

using namespace std::chrono_literals;
using platform::BlockingCall;
using platform::ModemLines;
using platform::ModemWatch;
using testsupport::kLimit;

// A driver that keeps its lines in memory. Its wait for a change behaves as
// the kernel's: it sleeps in a system call (ppoll on a pipe, which a signal
// ends with EINTR, restarted under SA_RESTART) and returns only once the
// lines differ from what they were when it began. Or it refuses the wait, as
// rfcomm and some USB adapters do.
class StandInDriver final : public platform::ModemLineSource {
  public:
    enum class Wait { kSleeps, kRefused };

    explicit StandInDriver(Wait wait) : wait_(wait) { EXPECT_EQ(::pipe(wake_), 0); }
    ~StandInDriver() override {
        ::close(wake_[0]);
        ::close(wake_[1]);
        gone_.set_value();
    }

    DWORD read(ModemLines& lines) override {
        std::lock_guard lock(mu_);
        ++reads_;
        if (closed_) ++lateReads;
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
        // The library's signal stays blocked until the sleep itself, which
        // unblocks it atomically: one sent once the wait counts as asleep
        // always ends that sleep, as it would end the kernel's.
        const int signal = BlockingCall::signalNumber();
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, signal);
        sigset_t during;
        ::pthread_sigmask(SIG_BLOCK, &only, &during);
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
            pollfd woken{wake_[0], POLLIN, 0};
            const int got = ::ppoll(&woken, 1, nullptr, &during);
            const int error = errno;
            // The kernel restarts its wait after a handler with SA_RESTART.
            if (got < 0 && error == EINTR && Restarts(signal)) continue;
            char byte;
            if (got > 0 && ::read(wake_[0], &byte, 1) != 1) continue;
            std::unique_lock lock(mu_);
            if (got < 0 || lines_.cts != begun.cts || lines_.dsr != begun.dsr) {
                asleep_ = false;
                ++returns_;
                lock.unlock();
                changed_.notify_all();
                ::pthread_sigmask(SIG_SETMASK, &during, nullptr);
                errno = error;
                return got < 0 ? -1 : 0;
            }
        }
    }

    Asleep asleepInWait(pid_t) override {
        std::lock_guard lock(mu_);
        return asleep_ ? Asleep::kYes : Asleep::kNo;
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
    // From now on the device counts as closed: a read is a read of a
    // descriptor that may be another file's by now.
    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    // Reads after Close(), of every driver (one per process that counts them).
    static inline std::atomic<int> lateReads{0};
    std::future<void> Gone() { return gone_.get_future(); }

  private:
    static bool Restarts(int signal) {
        struct sigaction now {};
        return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_RESTART);
    }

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
    bool closed_ = false;
    std::promise<void> gone_;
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

// stop() on a thread of its own: true when it returned within `limit`. One
// that hangs is left behind, in a child process that ends at once.
bool StopsWithin(ModemWatch& watch, std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto stopped = done->get_future();
    std::thread([&watch, done] {
        watch.stop();
        done->set_value();
    }).detach();
    return stopped.wait_for(limit) == std::future_status::ready;
}

using testsupport::InOwnProcess;
using testsupport::Require;

std::atomic<int> hostHandlerCalls{0};
void HostHandler(int) { ++hostHandlerCalls; }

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

// rfcomm and some USB adapters answer TIOCMGET but refuse TIOCMIWAIT: the
// watch reads the lines at an interval instead, and stop() needs no signal.
TEST(ModemWatch, ADriverThatRefusesTheWaitHasItsChangesReportedAllTheSame) {
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kRefused);
    auto reports = std::make_shared<Reports>();
    ModemWatch watch;
    ASSERT_EQ(watch.start(driver, reports), ERROR_SUCCESS);
    for (const DWORD line : {MS_CTS_ON, MS_DSR_ON, MS_CTS_ON | MS_DSR_ON}) {
        driver->Flip(line);
        EXPECT_TRUE(reports->Take(line)) << "lines " << line;
    }
    const auto before = std::chrono::steady_clock::now();
    watch.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, testsupport::Limit(1000ms));
    // A second start follows the lines again.
    ASSERT_EQ(watch.start(driver, reports), ERROR_SUCCESS);
    driver->Flip(MS_DSR_ON);
    EXPECT_TRUE(reports->Take(MS_DSR_ON));
    watch.stop();
}

// A wait that ends with nothing new (a stray signal) is followed by a wait
// that begins just after a change: the change must not wait for the next one.
TEST(ModemWatch, AChangeJustBeforeAWaitBeginsIsReportedWithoutAnotherChange) {
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kSleeps);
    auto reports = std::make_shared<Reports>();
    ModemWatch watch;
    ASSERT_EQ(watch.start(driver, reports), ERROR_SUCCESS);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(driver->WaitUntilAsleep(driver->Waits())) << "round " << round;
        const DWORD line = round % 2 ? MS_DSR_ON : MS_CTS_ON;
        driver->FlipAtNextStart(line);
        ASSERT_EQ(::pthread_kill(driver->Waiter(), BlockingCall::signalNumber()), 0);
        EXPECT_TRUE(reports->Take(line)) << "round " << round;
    }
    watch.stop();
}

// The program installs its own handler for the library's signal (signal()
// sets SA_RESTART) while the watch sleeps: the kernel restarts the wait after
// each signal. stop() gives up within its bound; the thread, left to finish,
// touches neither the watch nor the device once its wait returns.
void StopWithTheSignalTakenOverDuringTheWait() {
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kSleeps);
    auto reports = std::make_shared<Reports>();
    auto watch = std::make_unique<ModemWatch>();
    Require(watch->start(driver, reports) == ERROR_SUCCESS, 1);
    Require(driver->WaitUntilAsleep(1), 2);
    Require(::signal(BlockingCall::signalNumber(), HostHandler) != SIG_ERR, 3);
    Require(StopsWithin(*watch, testsupport::Limit(5000ms)), 4);
    Require(hostHandlerCalls <= 100, 5);
    watch.reset();
    driver->Close();
    auto gone = driver->Gone();
    driver->Flip(MS_CTS_ON);  // the wait returns at last
    driver.reset();
    Require(gone.wait_for(kLimit) == std::future_status::ready, 6);
    Require(StandInDriver::lateReads == 0, 7);
}
TEST(ModemWatch, StopReturnsWhenTheProgramTookTheSignalOverDuringTheWait) {
    InOwnProcess(StopWithTheSignalTakenOverDuringTheWait);
}

// The program took the signal over before the watch began: the watch never
// sends it, follows the lines by reading them, and stops at once.
void WatchWithTheSignalTakenOverBeforeItStarts() {
    const int ours = BlockingCall::signalNumber();
    Require(ours > 0, 1);
    Require(::signal(ours, HostHandler) != SIG_ERR, 2);
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kSleeps);
    auto reports = std::make_shared<Reports>();
    ModemWatch watch;
    Require(watch.start(driver, reports) == ERROR_SUCCESS, 3);
    driver->Flip(MS_CTS_ON);
    Require(reports->Take(MS_CTS_ON), 4);
    Require(StopsWithin(watch, testsupport::Limit(1000ms)), 5);
    Require(hostHandlerCalls == 0, 6);
}
TEST(ModemWatch, ATakenOverSignalIsNeverSentAndTheLinesAreStillFollowed) {
    InOwnProcess(WatchWithTheSignalTakenOverBeforeItStarts);
}

// A program that blocks signals everywhere and reads them from a signalfd:
// the library does not choose one the program blocks, and its threads take
// none of the program's signals, also one blocked after they started.
void SignalfdProgramKeepsItsSignals() {
    sigset_t first;
    ::sigemptyset(&first);
    ::sigaddset(&first, SIGRTMAX);
    Require(::pthread_sigmask(SIG_BLOCK, &first, nullptr) == 0, 1);
    auto driver = std::make_shared<StandInDriver>(StandInDriver::Wait::kSleeps);
    auto reports = std::make_shared<Reports>();
    ModemWatch watch;
    Require(watch.start(driver, reports) == ERROR_SUCCESS, 2);
    Require(BlockingCall::signalNumber() != SIGRTMAX, 3);
    Require(driver->WaitUntilAsleep(1), 4);
    sigset_t program = first;
    ::sigaddset(&program, SIGUSR1);
    Require(::pthread_sigmask(SIG_BLOCK, &program, nullptr) == 0, 5);
    const int fd = ::signalfd(-1, &program, SFD_CLOEXEC);
    Require(fd >= 0, 6);
    Require(::kill(::getpid(), SIGRTMAX) == 0 && ::kill(::getpid(), SIGUSR1) == 0, 7);
    bool rt = false;
    bool usr1 = false;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!(rt && usr1)) {
        pollfd p{fd, POLLIN, 0};
        Require(::poll(&p, 1, testsupport::MillisecondsLeft(deadline)) == 1, 8);
        signalfd_siginfo info{};
        Require(::read(fd, &info, sizeof info) == sizeof info, 9);
        rt = rt || static_cast<int>(info.ssi_signo) == SIGRTMAX;
        usr1 = usr1 || info.ssi_signo == SIGUSR1;
    }
    ::close(fd);
    driver->Flip(MS_DSR_ON);  // the watch goes on
    Require(reports->Take(MS_DSR_ON), 10);
    Require(StopsWithin(watch, testsupport::Limit(5000ms)), 11);
}
TEST(ModemWatch, AProgramReadingSignalsFromASignalfdGetsThemAll) {
    InOwnProcess(SignalfdProgramKeepsItsSignals);
}

}  // namespace
