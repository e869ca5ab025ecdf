// A break sent by the owner of the 16550 (ttyS1) takes its place among the
// sends: every byte queued before it has left the UART when the line goes to
// the break, none leaves during it, and the far end (the FTDI adapter) gets
// them all. A far end that holds the output back (XOFF) fails the break
// within its bound, instead of freezing the owner and the device, and the
// port still closes at once.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Guest.h"
#include "support/OwnerStream.h"
#include "support/PortOwner.h"
#include "support/Stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PortOwner;

// What the UART's driver has sent so far (its transmit counter).
long long Transmitted(const drivers::RawPort& port) {
    serial_icounter_struct counts{};
    return ::ioctl(port.Fd(), TIOCGICOUNT, &counts) == 0 ? counts.tx : -1;
}

long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(SendBreak, WhileStreamingComesAfterEveryByteQueuedBeforeItAndNoneGoesOutDuringIt) {
    constexpr uint32_t kSeed = 11;
    constexpr uint64_t kTotal = 24 << 10;  // more than the driver's buffer holds
    constexpr DWORD kBreakMs = 250;
    drivers::RawPort farEnd(drivers::kAdapter);
    ASSERT_TRUE(farEnd.Ok());
    drivers::RawPort probe(drivers::kUart, 0);
    ASSERT_TRUE(probe.Ok());
    PortOwner owner(drivers::kUart);
    owner.Comm.SetBaudRate(115200);
    ASSERT_TRUE(owner.Comm.OpenPort());
    const long long txBefore = Transmitted(probe);
    ASSERT_GE(txBefore, 0);

    // The UART's transmit counter, looked at all along the break.
    std::atomic<bool> looking{true};
    std::vector<std::pair<Clock::time_point, long long>> seen;
    std::thread looker([&] {
        while (looking.load()) {
            seen.emplace_back(Clock::now(), Transmitted(probe));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The far end reads all along, so that nothing backs up behind it.
    std::string got;
    std::thread reader([&] { got = farEnd.Read(kTotal); });

    uint64_t sent = 0;
    while (sent < kTotal) ASSERT_TRUE(testsupport::SendStream(owner.Comm, kSeed, sent, 4096));
    const auto calling = Clock::now();
    EXPECT_NO_THROW(owner.Comm.SendBreak(kBreakMs));
    const auto returned = Clock::now();
    looking = false;
    looker.join();
    reader.join();
    owner.Comm.ClosePort();

    EXPECT_TRUE(got == testsupport::StreamBytes(0, kTotal, kSeed))
        << got.size() << " of " << kTotal << " bytes, or not the ones sent";
    EXPECT_EQ(Transmitted(probe) - txBefore, static_cast<long long>(kTotal));
    // The line was in the break for the last kBreakMs before the return:
    // the counter stood still there, with every byte sent.
    int looks = 0;
    for (const auto& [when, tx] : seen) {
        if (when < returned - std::chrono::milliseconds(kBreakMs - 50) ||
            when > returned - std::chrono::milliseconds(20)) {
            continue;
        }
        ++looks;
        EXPECT_EQ(tx - txBefore, static_cast<long long>(kTotal))
            << "sent during the break, " << MsBetween(when, returned) << " ms before its end";
    }
    EXPECT_GT(looks, 0);
    EXPECT_GE(MsBetween(calling, returned), static_cast<long long>(kBreakMs));
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(SendBreak, OutputHeldBackByTheFarEndFailsTheBreakInTimeAndThePortStillCloses) {
    drivers::RawPort farEnd(drivers::kAdapter);
    ASSERT_TRUE(farEnd.Ok());
    // XON/XOFF on the UART, kept by the opening.
    drivers::RawPort setup(drivers::kUart);
    ASSERT_TRUE(setup.Ok());
    const termios plain = setup.Settings();
    termios flow = plain;
    flow.c_iflag |= IXON | IXOFF;
    ASSERT_TRUE(setup.SetSettings(flow));

    PortOwner owner(drivers::kUart);
    owner.Comm.SetBaudRate(115200);
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_TRUE(farEnd.WriteAll("\x13"));  // XOFF: the UART holds its output
    // Until the UART has taken the XOFF, what is sent arrives; then it stays.
    bool held = false;
    for (int i = 0; i < 40 && !held; ++i) {
        ASSERT_TRUE(owner.Comm.SendData("held", 4));
        held = farEnd.ReadSome(64, 500).empty();
    }
    ASSERT_TRUE(held) << "the output was never held back";

    // Let go in the end, whatever happens, so that a broken build returns.
    std::mutex mu;
    std::condition_variable done;
    bool released = false;
    std::thread release([&] {
        std::unique_lock lock(mu);
        done.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        farEnd.WriteAll("\x11");  // XON
    });
    const auto calling = Clock::now();
    std::string raised = "(nothing raised)";
    try {
        owner.Comm.SendBreak(100);
    } catch (const ECommsError& e) {
        raised = e.Message();
    }
    const auto returned = Clock::now();
    owner.Comm.ClosePort();
    const auto closed = Clock::now();
    {
        std::lock_guard lock(mu);
        released = true;
    }
    done.notify_all();
    release.join();
    setup.SetSettings(plain);

    EXPECT_EQ(raised, "SendBreak: the output queued before the break did not go out");
    // The device's bound (a second without progress), and the emulation.
    EXPECT_LT(MsBetween(calling, returned), 5000);
    EXPECT_LT(MsBetween(returned, closed), 5000);
    EXPECT_EQ(owner.Hangups, 0);
}

}  // namespace
