// The component's stream both ways through the real drivers: one component on
// the 16550 (ttyS1) and one on the FTDI adapter (ttyUSB0), cabled to each
// other, each sending a checked stream that holds every byte value while it
// receives the other's. Every byte arrives, in order, unchanged; no hang-up
// is asked for; the trace log reads as it does on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdio>

#include "Guest.h"
#include "support/OwnerStream.h"
#include "support/PortFixture.h"
#include "support/Pump.h"
#include "support/TempDir.h"
#include "support/TraceCheck.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

struct Rate {
    uint32_t baud;
    uint64_t bytesEachWay;
};

// How far a sender may run ahead of what its peer has received, so that the
// write thread's queue stays short.
constexpr uint64_t kAhead = 256 << 10;
constexpr uint16_t kPiece = 4096;
// No byte in this long (under software emulation) is a stalled stream.
constexpr auto kStall = std::chrono::seconds(30);

class Stream : public ::testing::TestWithParam<Rate> {
  protected:
    void SetUp() override {
        ResetHooks();
        comm32_internal::EmptyLogFileName();
    }
    void TearDown() override {
        comm32_internal::EmptyLogFileName();
        ExpectNothingLeft(before_);
    }
    Holdings before_;
};

// Sends the next pieces of `seed` while `sent` is not too far ahead of
// what the peer has taken.
bool Feed(TComm32& comm, uint32_t seed, uint64_t& sent, uint64_t total, uint64_t peerTook) {
    while (sent < total && sent < peerTook + kAhead) {
        const auto size = static_cast<uint16_t>(std::min<uint64_t>(kPiece, total - sent));
        if (!SendStream(comm, seed, sent, size)) return false;
    }
    return true;
}

TEST_P(Stream, BothWaysBetweenTheUartAndTheAdapterEveryByteArrivesUnchanged) {
    const Rate rate = GetParam();
    const uint64_t total = rate.bytesEachWay;
    constexpr uint32_t kFromAdapter = 11;
    constexpr uint32_t kFromUart = 22;
    {
        // The streams carry every byte value, zero included.
        std::bitset<256> seen;
        for (uint32_t seed : {kFromAdapter, kFromUart}) {
            for (char c : StreamBytes(0, 1 << 16, seed)) seen.set(static_cast<uint8_t>(c));
        }
        ASSERT_TRUE(seen.all());
    }
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAdapter, true));

    TempDir dir;
    const std::string logPath = dir.File("trace.log");
    TComm32 uart(nullptr);
    TComm32 adapter(nullptr);
    // One trace log for the program: both components' lines go into it.
    adapter.SetCommsLogFileName(logPath);
    uart.SetCommPort(drivers::kUart);
    adapter.SetCommPort(drivers::kAdapter);
    uart.SetBaudRate(rate.baud);
    adapter.SetBaudRate(rate.baud);
    Receiver atUart(kFromAdapter);
    Receiver atAdapter(kFromUart);
    uart.SetOnReceiveData(atUart.Handler());
    adapter.SetOnReceiveData(atAdapter.Handler());
    int hangups = 0;
    uart.SetOnRequestHangup([&](TObject*) { ++hangups; });
    adapter.SetOnRequestHangup([&](TObject*) { ++hangups; });

    // The adapter's opening makes the log, so it opens first and closes last.
    ASSERT_TRUE(adapter.OpenPort());
    ASSERT_TRUE(uart.OpenPort());
    const auto start = Clock::now();
    uint64_t fromAdapter = 0;
    uint64_t fromUart = 0;
    auto lastProgress = Clock::now();
    while ((atUart.Bytes() < total || atAdapter.Bytes() < total) && hangups == 0) {
        ASSERT_TRUE(Feed(adapter, kFromAdapter, fromAdapter, total, atUart.Bytes()));
        ASSERT_TRUE(Feed(uart, kFromUart, fromUart, total, atAdapter.Bytes()));
        const uint64_t took = atUart.Bytes() + atAdapter.Bytes();
        PumpUntil([&] { return atUart.Bytes() + atAdapter.Bytes() != took || hangups != 0; }, 1000);
        if (atUart.Bytes() + atAdapter.Bytes() != took) {
            lastProgress = Clock::now();
        } else {
            ASSERT_LT(Clock::now() - lastProgress, kStall)
                << "stalled: the uart took " << atUart.Bytes() << ", the adapter "
                << atAdapter.Bytes() << " of " << total;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("figure: %u baud, %llu bytes each way in %.1f s (%.0f bytes/s each way)\n",
                rate.baud, static_cast<unsigned long long>(total), seconds, total / seconds);

    uart.ClosePort();
    adapter.ClosePort();
    PumpPending();
    EXPECT_EQ(hangups, 0);
    for (Receiver* at : {&atUart, &atAdapter}) {
        at->Check().Finish();
        EXPECT_TRUE(at->WellFormed());
        EXPECT_TRUE(at->Check().Exact()) << "first wrong byte at " << at->Check().FirstWrong();
        EXPECT_EQ(at->Bytes(), total);
    }

    const std::string log = ReadFileBytes(logPath);
    std::vector<TraceEntry> entries;
    std::string why;
    ASSERT_TRUE(ParseTrace(log, &entries, &why)) << why;
    const TraceFailures failures = FailuresOf(entries);
    EXPECT_EQ(failures.readRequests + failures.writeRequests, 0);
    EXPECT_FALSE(failures.stopLimitReached);
    const auto count = [&](const std::string& text) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const TraceEntry& e) { return e.text == text; });
    };
    // Every request was written, and both components' threads ended by the
    // close event.
    EXPECT_EQ(count("Writing to comm port"), static_cast<long>((total + kPiece - 1) / kPiece * 2));
    EXPECT_EQ(count("Read thread shutting down"), 2);
    EXPECT_EQ(count("Write thread shutting down"), 2);
}

// QEMU does not pace bytes by the baud rate; the rate still goes to each
// driver, which programs its chip with it.
INSTANTIATE_TEST_SUITE_P(AtTwoRates, Stream,
                         ::testing::Values(Rate{115200, 1u << 20}, Rate{9600, 512u << 10}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

}  // namespace
