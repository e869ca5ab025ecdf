// A blocking system call ended from another thread: the call returns EINTR
// at once, whenever end() comes (before the call, while it starts, while it
// sleeps in the kernel), and every later call is refused at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Win32Internal.h"
#include "platform/terminal/BlockingCall.h"
#include "support/OwnProcess.h"
#include "support/TestLimits.h"

namespace {

using platform::BlockingCall;

// A read from a pipe nobody writes: sleeps in the kernel until a signal.
struct QuietPipe {
    int fds[2] = {-1, -1};
    QuietPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~QuietPipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int Read() {
        char byte;
        return static_cast<int>(::read(fds[0], &byte, 1));
    }
};

TEST(BlockingCall, EndWakesACallAsleepInTheKernelWithEintr) {
    ASSERT_TRUE(BlockingCall::available());
    QuietPipe pipe;
    BlockingCall call;
    std::atomic<int> result{0};
    std::atomic<int> error{0};
    std::atomic<bool> started{false};
    std::thread caller([&] {
        result = call.run([&] {
            started = true;
            return pipe.Read();
        });
        error = errno;
    });
    while (!started) std::this_thread::yield();
    call.end();  // returns only once the call has left
    // The caller stores what run() gave once it has returned: read after it.
    caller.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), EINTR);
    errno = 0;
    EXPECT_EQ(call.run([&] { return pipe.Read(); }), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(call.ended());
}

// end() may come just as the call starts, when the signal finds no call in
// the kernel yet: it must still end it. Many rounds, each a new race.
TEST(BlockingCall, EndRacingTheStartOfTheCallAlwaysEndsIt) {
    QuietPipe pipe;
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        BlockingCall call;
        int result = 0;
        int error = 0;
        std::thread caller([&] {
            result = call.run([&] { return pipe.Read(); });
            error = errno;
        });
        call.end();  // hangs here if the call was not ended
        caller.join();
        EXPECT_EQ(result, -1) << "round " << round;
        EXPECT_EQ(error, EINTR) << "round " << round;
    }
}

TEST(BlockingCall, ACallThatReturnsByItselfKeepsItsResult) {
    QuietPipe pipe;
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    BlockingCall call;
    EXPECT_EQ(call.run([&] { return pipe.Read(); }), 1);
    EXPECT_FALSE(call.ended());
}

// A call that goes on after EINTR, as the kernel's wait does when a handler
// with SA_RESTART runs: end() gives up after its limit and says so, and the
// call, left to itself, still finishes.
TEST(BlockingCall, EndGivesUpOnACallThatDoesNotLeaveAndSaysSo) {
    QuietPipe pipe;
    BlockingCall call;
    std::atomic<bool> started{false};
    std::atomic<int> interrupted{0};
    std::thread caller([&] {
        call.run([&] {
            started = true;
            for (;;) {
                const int got = pipe.Read();
                if (got >= 0 || errno != EINTR) return got;
                ++interrupted;
            }
        });
    });
    while (!started) std::this_thread::yield();
    const auto before = std::chrono::steady_clock::now();
    auto ended = std::async(std::launch::async, [&] { return call.end(); });
    ASSERT_EQ(ended.wait_for(testsupport::kLimit), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(ended.get());
    EXPECT_GE(took, BlockingCall::kEndLimit);
    EXPECT_GT(interrupted.load(), 0);
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    caller.join();
}

using testsupport::InOwnProcess;
using testsupport::Require;

std::atomic<int> hostHandlerCalls{0};
void HostHandler(int) { ++hostHandlerCalls; }

// The program installs its own handler with SA_RESTART while a call sleeps:
// end() sends it no signal, gives up at once, and the call is refused from
// then on without being made.
void SignalTakenOverWhileACallSleeps() {
    auto pipe = std::make_shared<QuietPipe>();
    auto call = std::make_shared<BlockingCall>();
    std::promise<void> started;
    std::thread caller([&] {
        call->run([&] {
            started.set_value();
            return pipe->Read();
        });
    });
    started.get_future().wait();
    Require(::signal(BlockingCall::signalNumber(), HostHandler) != SIG_ERR, 1);
    Require(!BlockingCall::usable(), 2);
    const auto before = std::chrono::steady_clock::now();
    auto ended = std::async(std::launch::async, [call] { return call->end(); });
    Require(ended.wait_for(testsupport::kLimit) == std::future_status::ready, 3);
    Require(!ended.get(), 4);
    Require(std::chrono::steady_clock::now() - before < BlockingCall::kEndLimit, 5);
    Require(hostHandlerCalls == 0, 6);
    Require(::write(pipe->fds[1], "x", 1) == 1, 7);
    caller.join();
    BlockingCall later;
    bool made = false;
    errno = 0;
    Require(later.run([&] { return made = true, 0; }) == -1 && errno == ENOSYS && !made, 8);
}
TEST(BlockingCall, ASignalTheProgramTookOverIsNeverSentAndEndGivesUpAtOnce) {
    InOwnProcess(SignalTakenOverWhileACallSleeps);
}

// The automatic choice passes over a signal the calling thread blocks; a
// signal the program chose before is taken instead; none at all when it
// chose none.
void ChoiceSkipsABlockedSignal() {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGRTMAX);
    Require(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0, 1);
    Require(BlockingCall::available(), 2);
    Require(BlockingCall::signalNumber() != SIGRTMAX, 3);
    Require(BlockingCall::usable(), 4);
}
void ChoiceTakesTheProgramsSignal() {
    Require(!BlockingCall::choose(SIGUSR1), 1);  // not a real-time signal
    Require(BlockingCall::choose(SIGRTMIN + 1), 2);
    Require(BlockingCall::signalNumber() == SIGRTMIN + 1, 3);
    Require(!BlockingCall::choose(SIGRTMIN + 2), 4);  // taken already
    Require(BlockingCall::choose(SIGRTMIN + 1), 5);
    QuietPipe pipe;
    BlockingCall call;
    std::promise<void> started;
    std::thread caller([&] {
        call.run([&] {
            started.set_value();
            return pipe.Read();
        });
    });
    started.get_future().wait();
    Require(call.end(), 6);
    caller.join();
}
void ChoiceOfNone() {
    Require(BlockingCall::choose(0), 1);
    Require(!BlockingCall::available(), 2);
    Require(!BlockingCall::usable(), 3);
    BlockingCall call;
    errno = 0;
    Require(call.run([] { return 0; }) == -1 && errno == ENOSYS, 4);
    Require(call.end(), 5);
}
TEST(BlockingCall, TheSignalIsTheProgramsChoiceOrOneItNeitherHandlesNorBlocks) {
    for (const auto body :
         {ChoiceSkipsABlockedSignal, ChoiceTakesTheProgramsSignal, ChoiceOfNone}) {
        InOwnProcess(body);
    }
}

}  // namespace
