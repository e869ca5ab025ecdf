// A blocking system call ended from another thread: the call returns EINTR
// at once, whenever end() comes (before the call, while it starts, while it
// sleeps in the kernel), and every later call is refused at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/detail/BlockingCall.h"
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

}  // namespace
