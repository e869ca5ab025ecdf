// The USB adapter pulled out while the component reads from it and while it
// writes to it, then plugged back in. The owner hears of it as hang-up
// requests, as many as the threads' trace lines call for, within a second;
// nothing spins on the dead device; ClosePort ends without reaching a stop
// limit and leaves nothing behind; once the adapter is back, a new OpenPort
// works and carries bytes both ways.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "Guest.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/StreamCheck.h"
#include "support/TraceCheck.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

enum class Busy { Reading, Writing };

constexpr uint32_t kSeed = 7;
// Pulled out once this much has crossed: the stream is well under way.
constexpr uint64_t kBeforeUnplug = 64 << 10;

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The far side on the UART: sends the stream until told to stop, or counts
// what it reads.
class FarEnd {
  public:
    FarEnd(drivers::RawPort& line, Busy component) : line_(line) {
        thread_ = std::thread([this, component] { component == Busy::Reading ? Send() : Take(); });
    }
    ~FarEnd() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Took() const { return took_; }
    // What the far side read, checked against the stream (after Stop).
    const StreamCheck& Check() const { return check_; }

  private:
    void Send() {
        uint64_t offset = 0;
        while (!stop_) {
            if (!line_.WriteAll(StreamBytes(offset, 1024, kSeed), 200)) continue;
            offset += 1024;
        }
    }
    void Take() {
        while (!stop_) {
            const std::string got = line_.ReadSome(4096, 100);
            check_.Take(got.data(), got.size());
            took_ += got.size();
        }
    }

    drivers::RawPort& line_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> took_{0};
    StreamCheck check_{kSeed};
    std::thread thread_;
};

class AdapterUnplugged : public ::testing::TestWithParam<Busy> {
  protected:
    void SetUp() override {
        ResetHooks();
        ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));
    }
    void TearDown() override {
        // Whatever happened, the next test finds the adapter in.
        if (!drivers::WaitForPath(drivers::kAdapter, true, 0)) {
            drivers::AskHost("replug");
            drivers::WaitForPath(drivers::kAdapter, true);
        }
        ResetHooks();
    }
};

TEST_P(AdapterUnplugged, TheOwnerHearsOfItClosesCleanlyAndReopensOnceItIsBack) {
    const Busy busy = GetParam();
    drivers::RawPort far(drivers::kUart);
    ASSERT_TRUE(far.Ok());
    const Holdings before;
    std::optional<Clock::time_point> firstHangup;
    {
        PortOwner owner(drivers::kAdapter);
        owner.Comm.SetBaudRate(115200);
        uint64_t received = 0;
        StreamCheck got(kSeed);
        owner.Comm.SetOnReceiveData([&](TObject*, void* data, uint16_t length) {
            got.Take(static_cast<const char*>(data), length);
            received += length;
        });
        owner.Comm.SetOnRequestHangup([&](TObject*) {
            if (!firstHangup) firstHangup = Clock::now();
            ++owner.Hangups;
        });
        ASSERT_TRUE(owner.Comm.OpenPort());
        FarEnd farEnd(far, busy);

        // Under way: the stream crosses the cable. Writing, the owner is woken
        // by nothing while the far side takes, so it looks every 20 ms.
        uint64_t sent = 0;
        const auto keepSending = [&] {
            while (busy == Busy::Writing && !firstHangup && sent < farEnd.Took() + (128 << 10)) {
                const std::string piece = StreamBytes(sent, 4096, kSeed);
                if (!owner.Comm.SendData(piece.data(), 4096)) break;
                sent += 4096;
            }
        };
        const auto crossed = [&] { return busy == Busy::Reading ? received : farEnd.Took(); };
        const auto underWay = Clock::now() + std::chrono::milliseconds(drivers::kGuestLimitMs);
        while (crossed() < kBeforeUnplug && Clock::now() < underWay) {
            keepSending();
            PumpUntil([&] { return crossed() >= kBeforeUnplug; }, 20);
        }
        ASSERT_GE(crossed(), kBeforeUnplug) << "the stream did not start";

        // Pulled out while the owner goes on dispatching (and, writing,
        // sending), as a program would. The second counts from when the
        // guest's kernel let the adapter go (its node removed, just after
        // the kernel hangs up its terminal), not from the request to the
        // host: how long the emulator and the guest's USB stack take to get
        // there is not the component's.
        const auto asked = Clock::now();
        auto nodeGone = std::async(std::launch::async, [] {
            return drivers::WaitForPath(drivers::kAdapter, false)
                       ? std::optional<Clock::time_point>(Clock::now())
                       : std::nullopt;
        });
        auto unplug = std::async(std::launch::async, [] {
            std::string why;
            return drivers::AskHost("unplug", &why) ? std::string() : why;
        });
        const auto hangupBy = Clock::now() + std::chrono::milliseconds(drivers::kGuestLimitMs);
        while (!firstHangup && Clock::now() < hangupBy) {
            keepSending();
            PumpUntil([&] { return firstHangup.has_value(); }, 20);
        }
        ASSERT_TRUE(firstHangup.has_value()) << "no hang-up request";
        const std::string unplugged = unplug.get();
        ASSERT_EQ(unplugged, "");
        farEnd.Stop();
        // What crossed before the end is the stream from its start: no
        // error was taken for data on either side.
        EXPECT_TRUE(got.Exact()) << "first wrong byte at " << got.FirstWrong();
        EXPECT_TRUE(farEnd.Check().Exact())
            << "first wrong byte at " << farEnd.Check().FirstWrong();
        const std::optional<Clock::time_point> gone = nodeGone.get();
        ASSERT_TRUE(gone.has_value()) << "the adapter's node stayed";
        const auto ms = [](Clock::duration d) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        std::printf(
            "figure: first hang-up request %lld ms after the unplug was asked for; the "
            "adapter's node went at %lld ms\n",
            ms(*firstHangup - asked), ms(*gone - asked));
        EXPECT_LT(ms(*firstHangup - *gone), 1000);

        // The read thread has stopped; the port is still open, and nothing
        // spins on the dead device while the owner waits to close it.
        ASSERT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), drivers::kGuestLimitMs),
                  WAIT_OBJECT_0);
        const double cpuBefore = CpuSeconds();
        PumpUntil([] { return false; }, 1000);
        const double cpuIdle = CpuSeconds() - cpuBefore;
        std::printf("figure: %.3f s of CPU in the second after the hang-up\n", cpuIdle);
        EXPECT_LT(cpuIdle, 0.3) << "something spins on the unplugged device";

        const StopLimitWatch stopLimits;
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(stopLimits.Reached(), 0u);

        std::vector<TraceEntry> entries;
        std::string why;
        const std::string log = ReadFileBytes(owner.LogPath());
        ASSERT_TRUE(ParseTrace(log, &entries, &why)) << why << "\n" << log;
        const TraceFailures failures = FailuresOf(entries);
        EXPECT_GE(owner.Hangups, 1);
        EXPECT_EQ(owner.Hangups, failures.readRequests + failures.writeRequests) << log;
        std::printf("figure: %d hang-up request(s)\n", owner.Hangups);
    }

    // Back in: the same name opens again and carries bytes both ways. The
    // UART has sent all it held first, so nothing stale reaches the adapter;
    // what the adapter sent before it went may still be on its way to the
    // UART, ahead of the new bytes.
    ASSERT_EQ(::tcdrain(far.Fd()), 0);
    std::string why;
    ASSERT_TRUE(drivers::AskHost("replug", &why)) << why;
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));
    {
        PortOwner owner(drivers::kAdapter);
        owner.Comm.SetBaudRate(115200);
        ASSERT_TRUE(owner.Comm.OpenPort());
        ASSERT_TRUE(owner.Comm.SendData("ping", 4));
        EXPECT_TRUE(far.ReadUntil("ping"));
        ASSERT_TRUE(far.WriteAll("pong"));
        EXPECT_TRUE(PumpUntil([&] { return owner.ReceivedBytes() >= 4; }, drivers::kGuestLimitMs));
        EXPECT_EQ(owner.Received(), "pong");
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
    }
    ExpectNothingLeft(before);
}

INSTANTIATE_TEST_SUITE_P(While, AdapterUnplugged, ::testing::Values(Busy::Reading, Busy::Writing),
                         [](const auto& info) {
                             return info.param == Busy::Reading ? "Reading" : "Writing";
                         });

}  // namespace
