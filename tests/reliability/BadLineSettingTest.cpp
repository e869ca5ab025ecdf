// Line settings at the edges of their types: baud rates 0, 1 and 4294967295,
// and read intervals -1, 0 and 2147483647. Each opens (a setting the device
// refuses is not reported), behaves as documented, closes within the stop
// limits and leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/LogTap.h"
#include "support/PortFixture.h"
#include "support/Pump.h"
#include "support/Stream.h"

namespace {

using comm32_internal::TestAccess;

class BadLineSetting : public testsupport::PortTest {
  protected:
    void SetUp() override {
        PortTest::SetUp();
        // Made once the fixture has taken stock, gone before it looks again.
        comm_ = std::make_unique<TComm32>(nullptr);
        comm_->SetCommPort(pty_.SlavePath());
        comm_->SetOnReceiveData([this](TObject*, void* Buffer, uint16_t BufferLength) {
            chunks_.emplace_back(static_cast<const char*>(Buffer), BufferLength);
        });
        comm_->SetOnRequestHangup([this](TObject*) { ++hangups_; });
    }
    void TearDown() override {
        comm_.reset();
        testsupport::PumpPending();
        PortTest::TearDown();
    }
    size_t Received() const {
        size_t total = 0;
        for (const auto& chunk : chunks_) total += chunk.size();
        return total;
    }
    void FarSideWrites(const std::string& bytes) {
        ASSERT_EQ(::write(pty_.Master(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // A pause longer than the usual read interval; it only paces the far
    // side, nothing waits on it.
    void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }
    // Closes the port; how many worker threads reached their stop limit.
    size_t CloseCountingStopLimits() {
        const testsupport::StopLimitWatch stopLimits;
        comm_->ClosePort();
        return stopLimits.Reached();
    }
    // Opens with the trace going to `tap` and waits until a read is pending;
    // the index of the trace line that says so, or -1.
    long OpenAndWaitForTheRead(testsupport::LogTap& tap) {
        comm_->SetCommsLogFileName(tap.Path());
        if (!comm_->OpenPort()) return -1;
        return tap.WaitForLine("Waiting for data from comm connection.");
    }

    std::unique_ptr<TComm32> comm_;
    std::vector<std::string> chunks_;
    int hangups_ = 0;
};

struct Baud {
    const char* label;
    uint32_t rate;
    uint32_t inForce;  // the line's speed afterwards, as GetCommState reads it
};

class BadBaudRate : public BadLineSetting, public ::testing::WithParamInterface<Baud> {};

TEST_P(BadBaudRate, OpensWithTheSpeedTheDeviceTakesAndCarriesBytesBothWays) {
    const Baud& c = GetParam();
    comm_->SetBaudRate(c.rate);
    ASSERT_TRUE(comm_->OpenPort());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(TestAccess::CommHandle(*comm_), &dcb));
    EXPECT_EQ(dcb.BaudRate, c.inForce);
    EXPECT_EQ(dcb.ByteSize, 8);

    ASSERT_TRUE(comm_->SendData("out\r\n", 5));
    EXPECT_EQ(pty_.Read(5), "out\r\n");
    FarSideWrites("in\r\n");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Received() >= 4; }));
    EXPECT_EQ(chunks_, std::vector<std::string>{"in\r\n"});
    EXPECT_EQ(CloseCountingStopLimits(), 0u);
    testsupport::PumpPending();
    EXPECT_EQ(hangups_, 0);
}

// A pseudo-terminal starts at 38400 bits per second; 0 never reaches it (a
// zero speed hangs a line up), any positive rate does.
const Baud kBauds[] = {
    {"Zero", 0, 38400},
    {"One", 1, 1},
    {"Largest", 4294967295u, 4294967295u},
};

INSTANTIATE_TEST_SUITE_P(Table, BadBaudRate, ::testing::ValuesIn(kBauds),
                         [](const auto& info) { return std::string(info.param.label); });

// -1 is an interval of 4294967295 with no totals: a read completes at once,
// with 0 bytes when none are there, which the read thread takes as a failure.
TEST_F(BadLineSetting, ReadIntervalMinusOneEndsTheReadThreadWithOneHangup) {
    comm_->SetReadInterval(-1);
    ASSERT_TRUE(comm_->OpenPort());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return hangups_ > 0; }));
    ASSERT_TRUE(comm_->SendData("out\r\n", 5));  // the write thread still works
    EXPECT_EQ(pty_.Read(5), "out\r\n");
    EXPECT_EQ(CloseCountingStopLimits(), 0u);
    testsupport::PumpPending();
    EXPECT_EQ(hangups_, 1);
    EXPECT_TRUE(chunks_.empty());
}

// 0 makes every time-out 0: a read completes only when its 2048 bytes are
// there, however the bytes trickle in; the rest waits until the port closes.
TEST_F(BadLineSetting, ReadIntervalZeroDeliversOnlyFullReads) {
    testsupport::LogTap tap;
    comm_->SetReadInterval(0);
    ASSERT_GE(OpenAndWaitForTheRead(tap), 0);
    const std::string data = testsupport::StreamBytes(0, 3 * 2048 + 100, 11);
    for (size_t at = 0; at < data.size(); at += 700) {
        FarSideWrites(data.substr(at, 700));
        Pause();
    }
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Received() >= 3 * 2048; }));
    ASSERT_EQ(chunks_.size(), 3u);
    for (const auto& chunk : chunks_) EXPECT_EQ(chunk.size(), 2048u);
    EXPECT_TRUE(chunks_[0] + chunks_[1] + chunks_[2] == data.substr(0, 3 * 2048));

    EXPECT_EQ(CloseCountingStopLimits(), 0u);
    testsupport::PumpPending();
    EXPECT_EQ(hangups_, 0);
    EXPECT_EQ(chunks_.size(), 3u);  // the last 100 bytes never made a full read
}

// 2147483647 is an interval of almost 25 days: a pending read that has some
// bytes waits that long for the next one, so a pause ends no read; closing
// the port ends such a read at once.
TEST_F(BadLineSetting, ReadIntervalOfTwentyFiveDaysEndsNoReadOnAPauseAndClosesAtOnce) {
    testsupport::LogTap tap;
    comm_->SetReadInterval(2147483647);
    const long firstRead = OpenAndWaitForTheRead(tap);
    ASSERT_GE(firstRead, 0);
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(TestAccess::CommHandle(*comm_), &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 2147483647u);

    const std::string data = testsupport::StreamBytes(0, 2048 + 100, 12);
    FarSideWrites(data.substr(0, 100));
    Pause();
    FarSideWrites(data.substr(100, 1948));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Received() >= 2048; }));
    EXPECT_EQ(chunks_, std::vector<std::string>{data.substr(0, 2048)});

    // The next read holds 100 bytes and its interval is running.
    ASSERT_GT(tap.WaitForLine("Waiting for data from comm connection.",
                              static_cast<size_t>(firstRead) + 1),
              firstRead);
    FarSideWrites(data.substr(2048));
    Pause();
    EXPECT_EQ(CloseCountingStopLimits(), 0u);
    testsupport::PumpPending();
    EXPECT_EQ(hangups_, 0);
    EXPECT_EQ(chunks_.size(), 1u);
}

}  // namespace
