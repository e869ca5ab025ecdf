// What every serial device gives its callers, run against a real
// pseudo-terminal and against the simulated device: data both ways, the read
// time-outs, partial and stuck writes, purges, closing, a vanished far side,
// a thread's end, comm-event waits, an idle engine, and a read finished by
// the thread that waits for it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>

#include "support/DeviceTestKit.h"
#include "support/EngineProbe.h"
#include "support/Pty.h"
#include "support/SimDevice.h"

using namespace testsupport;

namespace {

// A line whose far end the test holds.
class PtyLine {
  public:
    std::string name() const { return pty_.SlavePath(); }
    bool write(const std::vector<uint8_t>& bytes) { return pty_.WriteAll(bytes); }
    std::vector<uint8_t> read(size_t count) { return pty_.ReadBytes(count); }
    std::vector<uint8_t> drain() {
        const std::string waiting = pty_.ReadAvailable();
        return {waiting.begin(), waiting.end()};
    }
    void closeFar() { pty_.CloseMaster(); }

  private:
    Pty pty_;
};

class SimLine {
  public:
    SimLine() : sim_(SimDevice::Create()) {}
    std::string name() const { return sim_->Name(); }
    bool write(const std::vector<uint8_t>& bytes) { return sim_->PeerWrite(bytes); }
    std::vector<uint8_t> read(size_t count) { return sim_->PeerRead(count, kLimit); }
    std::vector<uint8_t> drain() { return sim_->PeerDrain(); }
    void closeFar() { sim_->ClosePeer(); }

  private:
    std::shared_ptr<SimDevice> sim_;
};

template <class Line>
class DeviceContract : public ::testing::Test {
  protected:
    void SetUp() override {
        device_ = OpenDevice(line_.name());
        ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    void TearDown() override {
        if (device_ != INVALID_HANDLE_VALUE && device_ != nullptr) CloseHandle(device_);
    }
    // Closes the device now; TearDown then leaves it.
    void closeDevice() {
        ASSERT_TRUE(CloseHandle(device_));
        closed_ = device_;
        device_ = nullptr;
    }
    // Writes until a write goes pending (the far end takes no more); returns
    // the bytes that went out before it.
    size_t fillUntilPending(Overlapped& ov, const std::vector<uint8_t>& block) {
        size_t sent = 0;
        for (int i = 0; i < 100000; ++i) {
            DWORD n = 0;
            if (!WriteFile(device_, block.data(), static_cast<DWORD>(block.size()), &n, ov.Get())) {
                EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
                return sent;
            }
            EXPECT_GT(n, 0u);
            sent += n;
        }
        ADD_FAILURE() << "no write ever went pending";
        return sent;
    }

    // A read that completes when `buffer` is full (all-zero time-outs), left
    // pending.
    template <size_t N>
    void pendFullBufferRead(char (&buffer)[N], Overlapped& ov) {
        ASSERT_TRUE(SetReadTimeouts(device_, 0));
        DWORD n = 0;
        ASSERT_FALSE(ReadFile(device_, buffer, N, &n, ov.Get()));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    // What became of a wait for `event` in a thread of its own while `act`
    // ran: whether the thread slept on its event alone before (a thread that
    // polled the line would sleep in poll instead), how the wait ended, and
    // how often the engine went to sleep again since.
    struct WaitSeen {
        bool onlyWaited = false;
        DWORD result = WAIT_FAILED;
        long engineSleeps = -1;
    };
    template <class Act>
    WaitSeen waitInAThreadWhile(HANDLE event, Act&& act) {
        WaitSeen seen;
        EngineProbe engine(kLimit);
        if (!engine.Found() || !engine.WaitAsleep(kLimit)) {
            ADD_FAILURE() << "no sleeping engine";
            return seen;
        }
        std::atomic<DWORD> result{WAIT_FAILED};
        std::thread waiter([&] {
            ::pthread_setname_np(::pthread_self(), "event-waiter");
            result = WaitForSingleObject(event, kLimitMs);
        });
        const EngineProbe waiting(kLimit, "event-waiter");
        seen.onlyWaited = waiting.Found() && waiting.WaitAsleepOnFutex(kLimit);
        const long before = engine.VoluntarySwitches();
        act();
        waiter.join();
        seen.result = result.load();
        // A wake-up counts once the engine sleeps again.
        engine.WaitAsleep(kLimit);
        seen.engineSleeps = engine.VoluntarySwitches() - before;
        return seen;
    }

    Line line_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE closed_ = nullptr;
};

using Lines = ::testing::Types<PtyLine, SimLine>;
class LineNames {
  public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, PtyLine> ? "Pty" : "Sim";
    }
};
TYPED_TEST_SUITE(DeviceContract, Lines, LineNames);

std::vector<uint8_t> allByteValues() {
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

TYPED_TEST(DeviceContract, IsACharacterDevice) {
    EXPECT_EQ(GetFileType(this->device_), FILE_TYPE_CHAR);
}

TYPED_TEST(DeviceContract, BytesPassUnchangedBothWays) {
    // CR, LF, 0x00 and 0xFF among every other value, then "\r\n" alone.
    std::vector<uint8_t> bytes = allByteValues();
    for (int b : {0x0D, 0x0A, 0x00, 0xFF, 0x0A, 0x0D}) bytes.push_back(static_cast<uint8_t>(b));

    ASSERT_TRUE(SetReadTimeouts(this->device_, 0));  // all zero: a full buffer
    std::vector<uint8_t> got(bytes.size());
    Overlapped readOv;
    DWORD n = 0;
    ASSERT_FALSE(
        ReadFile(this->device_, got.data(), static_cast<DWORD>(got.size()), &n, readOv.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(this->line_.write(bytes));
    ASSERT_TRUE(readOv.WaitDone());
    ASSERT_TRUE(GetOverlappedResult(this->device_, readOv.Get(), &n, FALSE));
    EXPECT_EQ(n, bytes.size());
    EXPECT_EQ(got, bytes);

    size_t sent = 0;
    while (sent < bytes.size()) {
        Overlapped writeOv;
        if (!WriteFile(this->device_, bytes.data() + sent, static_cast<DWORD>(bytes.size() - sent),
                       &n, writeOv.Get())) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(this->device_, writeOv.Get(), &n, TRUE));
        }
        sent += n;
    }
    EXPECT_EQ(this->line_.read(bytes.size()), bytes);
}

TYPED_TEST(DeviceContract, IntervalReadPendsUntilTheIntervalPassesAfterTheLastByte) {
    constexpr DWORD kInterval = 200;
    ASSERT_TRUE(SetReadTimeouts(this->device_, kInterval));
    uint8_t buffer[2048];
    Overlapped ov;
    DWORD n = 99;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(ov.IsSet());
    EXPECT_FALSE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    const auto sentAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(this->line_.write(BytesOf("hello\r\n")));
    ASSERT_TRUE(ov.WaitDone());
    const auto waited = std::chrono::steady_clock::now() - sentAt;
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "hello\r\n");
    // It waited for the interval after the last byte (a lower bound only).
    EXPECT_GE(waited, std::chrono::milliseconds(kInterval));
}

TYPED_TEST(DeviceContract, IntervalReadCompletesAtOnceWithBytesAlreadyWaiting) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    ASSERT_TRUE(this->line_.write(BytesOf("abc")));
    // Arm a first read to learn that the bytes have arrived.
    uint8_t buffer[2048];
    DWORD n = 0;
    {
        Overlapped ov;
        if (!ReadFile(this->device_, buffer, 1, &n, ov.Get())) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
        }
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(buffer[0], 'a');
    }
    Overlapped ov;
    ASSERT_TRUE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(buffer[1], 'c');
    EXPECT_TRUE(ov.IsSet());
    EXPECT_EQ(ov.record.Internal, 0u);
    EXPECT_EQ(ov.record.InternalHigh, 2u);
}

TYPED_TEST(DeviceContract, ReadCompletesAtOnceWhenTheBufferCanBeFilled) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 0));
    ASSERT_TRUE(this->line_.write(BytesOf("0123456789")));
    uint8_t buffer[4];
    DWORD n = 0;
    {  // the first read may find the bytes still on their way
        Overlapped ov;
        if (!ReadFile(this->device_, buffer, 4, &n, ov.Get())) {
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
        }
        ASSERT_EQ(n, 4u);
    }
    Overlapped ov;
    ASSERT_TRUE(ReadFile(this->device_, buffer, 4, &n, ov.Get()));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "4567");
}

TYPED_TEST(DeviceContract, MaxdwordIntervalCompletesAtOnceWithNothing) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, MAXDWORD));
    uint8_t buffer[16];
    DWORD n = 99;
    Overlapped ov;
    ASSERT_TRUE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(ov.IsSet());
}

TYPED_TEST(DeviceContract, AllZeroTimeoutsWaitForAFullBuffer) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 0));
    uint8_t buffer[10];
    DWORD n = 0;
    Overlapped ov;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(this->line_.write(BytesOf("12345")));
    EXPECT_FALSE(ov.WaitDone(300));  // half a buffer is not enough
    ASSERT_TRUE(this->line_.write(BytesOf("67890")));
    ASSERT_TRUE(ov.WaitDone());
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "1234567890");
}

TYPED_TEST(DeviceContract, ATotalTimeoutEndsAReadWithWhatCame) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 0, 0, 200));
    uint8_t buffer[16];
    DWORD n = 99;
    Overlapped ov;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
    EXPECT_EQ(n, 0u);
}

TYPED_TEST(DeviceContract, AnEmptyWriteCompletesAtOnce) {
    DWORD n = 99;
    Overlapped ov;
    ASSERT_TRUE(WriteFile(this->device_, "", 0, &n, ov.Get()));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(ov.IsSet());
}

TYPED_TEST(DeviceContract, AWriteTheFarEndCannotTakeGoesPendingAndCompletesAsItDrains) {
    const std::vector<uint8_t> block(64 * 1024, 'x');
    Overlapped ov;
    const size_t sent = this->fillUntilPending(ov, block);
    DWORD n = 0;
    // Reading makes room; the pending write completes with what it wrote.
    EXPECT_EQ(this->line_.read(sent).size(), sent);
    ASSERT_TRUE(ov.WaitDone());
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, block.size());
}

TYPED_TEST(DeviceContract, AWriteToAFarEndThatNeverReadsStaysPendingUntilTxAbort) {
    const std::vector<uint8_t> block(64 * 1024, 'y');
    Overlapped ov;
    // A pseudo-terminal moves bytes on to the far side's buffer a little
    // later, so a first pending write may still complete: fill until one
    // stays pending.
    for (int i = 0; i < 1000; ++i) {
        this->fillUntilPending(ov, block);
        // The engine may complete the write as the wait's limit ends.
        if (!ov.WaitDone(300) && !ov.IsSet()) break;
        DWORD n = 0;
        ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    }
    EXPECT_FALSE(ov.IsSet());
    ASSERT_TRUE(PurgeComm(this->device_, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_TRUE(ov.IsSet());  // at once, not later
    DWORD n = 0;
    EXPECT_FALSE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TYPED_TEST(DeviceContract, RxAbortEndsAPendingReadAtOnce) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    uint8_t buffer[64];
    DWORD n = 0;
    Overlapped ov;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(PurgeComm(this->device_, PURGE_RXABORT | PURGE_RXCLEAR));
    EXPECT_TRUE(ov.IsSet());
    EXPECT_FALSE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TYPED_TEST(DeviceContract, RxClearDropsWaitingBytes) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    ASSERT_TRUE(this->line_.write(BytesOf("stale")));
    // Wait until all five bytes are queued at the device.
    COMSTAT status{};
    DWORD errors = 0;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (status.cbInQue < 5 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(ClearCommError(this->device_, &errors, &status));
        if (status.cbInQue < 5) usleep(1000);
    }
    ASSERT_EQ(status.cbInQue, 5u);
    ASSERT_TRUE(PurgeComm(this->device_, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(this->device_, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    ASSERT_TRUE(this->line_.write(BytesOf("fresh")));
    uint8_t buffer[64];
    DWORD n = 0;
    Overlapped ov;
    if (!ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get())) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "fresh");
}

TYPED_TEST(DeviceContract, ClosingEndsPendingOperationsAndTheHandleIsDeadAfterwards) {
    ASSERT_TRUE(SetCommMask(this->device_, EV_ERR));
    uint8_t buffer[64];
    DWORD n = 0;
    DWORD mask = 0;
    Overlapped readOv;
    Overlapped waitOv;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, readOv.Get()));
    ASSERT_FALSE(WaitCommEvent(this->device_, &mask, waitOv.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    this->closeDevice();
    EXPECT_TRUE(readOv.IsSet());
    EXPECT_TRUE(waitOv.IsSet());
    EXPECT_EQ(readOv.Status(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(waitOv.Status(), ERROR_OPERATION_ABORTED);

    HANDLE dead = this->closed_;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    DWORD errors = 0;
    Overlapped ov;
    const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
        {"ReadFile", [&] { return ReadFile(dead, buffer, 1, &n, ov.Get()); }},
        {"WriteFile", [&] { return WriteFile(dead, buffer, 1, &n, ov.Get()); }},
        {"GetOverlappedResult", [&] { return GetOverlappedResult(dead, readOv.Get(), &n, FALSE); }},
        {"WaitCommEvent", [&] { return WaitCommEvent(dead, &mask, ov.Get()); }},
        {"SetCommMask", [&] { return SetCommMask(dead, EV_ERR); }},
        {"GetCommState", [&] { return GetCommState(dead, &dcb); }},
        {"SetCommState", [&] { return SetCommState(dead, &dcb); }},
        {"SetCommTimeouts", [&] { return SetCommTimeouts(dead, &timeouts); }},
        {"ClearCommError", [&] { return ClearCommError(dead, &errors, &status); }},
        {"PurgeComm", [&] { return PurgeComm(dead, PURGE_RXABORT); }},
        {"CancelIo", [&] { return CancelIo(dead); }},
        {"CloseHandle", [&] { return CloseHandle(dead); }},
    };
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    for (const auto& [name, call] : calls) {
        SetLastError(0);
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << name;
    }
    EXPECT_EQ(GetFileType(dead), FILE_TYPE_UNKNOWN);
}

TYPED_TEST(DeviceContract, TheFarSideVanishingEndsAPendingReadWithAnError) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    uint8_t buffer[64];
    DWORD n = 0;
    Overlapped ov;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    this->line_.closeFar();
    ASSERT_TRUE(ov.WaitDone());
    EXPECT_FALSE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    // And so does every later transfer.
    EXPECT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(WriteFile(this->device_, buffer, 1, &n, ov.Get()));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
}

struct ThreadOps {
    HANDLE device;
    Overlapped* readOv;
    Overlapped* waitOv;
    uint8_t buffer[64];
    DWORD mask = 0;
    DWORD count = 0;
    BOOL readStarted = TRUE;
    BOOL waitStarted = TRUE;
    DWORD readError = 0;
    DWORD waitError = 0;
};

DWORD leaveOperationsPending(LPVOID parameter) {
    auto* ops = static_cast<ThreadOps*>(parameter);
    ops->waitStarted = WaitCommEvent(ops->device, &ops->mask, ops->waitOv->Get());
    ops->waitError = GetLastError();
    ops->readStarted =
        ReadFile(ops->device, ops->buffer, sizeof ops->buffer, &ops->count, ops->readOv->Get());
    ops->readError = GetLastError();
    return 0;  // ends with both pending
}

TYPED_TEST(DeviceContract, AThreadsEndCompletesItsPendingOperationsBeforeItsHandleIsSet) {
    ASSERT_TRUE(SetCommMask(this->device_, EV_ERR));
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    Overlapped readOv;
    Overlapped waitOv;
    ThreadOps ops{this->device_, &readOv, &waitOv, {}};
    HANDLE thread = CreateThread(nullptr, 0, leaveOperationsPending, &ops, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kLimitMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_FALSE(ops.waitStarted);
    ASSERT_EQ(ops.waitError, ERROR_IO_PENDING);
    ASSERT_FALSE(ops.readStarted);
    ASSERT_EQ(ops.readError, ERROR_IO_PENDING);
    EXPECT_TRUE(readOv.IsSet());
    EXPECT_TRUE(waitOv.IsSet());
    EXPECT_EQ(readOv.Status(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(waitOv.Status(), ERROR_OPERATION_ABORTED);
    // The device itself goes on working for other threads.
    ASSERT_TRUE(this->line_.write(BytesOf("on")));
    uint8_t buffer[8];
    DWORD n = 0;
    Overlapped ov;
    if (!ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get())) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "on");
}

TYPED_TEST(DeviceContract, ACommWaitPendsAndAChangedMaskEndsItWithNoEvent) {
    ASSERT_TRUE(SetCommMask(this->device_, EV_ERR));
    DWORD mask = 0xDEAD;
    Overlapped ov;
    ASSERT_FALSE(WaitCommEvent(this->device_, &mask, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Data is no line error.
    ASSERT_TRUE(this->line_.write(BytesOf("data")));
    EXPECT_FALSE(ov.WaitDone(300));
    // Only one wait at a time.
    DWORD other = 0;
    Overlapped second;
    EXPECT_FALSE(WaitCommEvent(this->device_, &other, second.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(SetCommMask(this->device_, EV_ERR));
    ASSERT_TRUE(ov.IsSet());
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(mask, 0u);
    DWORD current = 0;
    ASSERT_TRUE(GetCommMask(this->device_, &current));
    EXPECT_EQ(current, EV_ERR);
}

TYPED_TEST(DeviceContract, CancelIoEndsTheCallersOperations) {
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    uint8_t buffer[8];
    DWORD n = 0;
    Overlapped ov;
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, ov.Get()));
    ASSERT_TRUE(CancelIo(this->device_));
    EXPECT_TRUE(ov.IsSet());
    EXPECT_FALSE(GetOverlappedResult(this->device_, ov.Get(), &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
}

TYPED_TEST(DeviceContract, SpeedsReadBackExactlyAndZeroIsRefused) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(this->device_, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    for (DWORD rate : {9600u, 921600u, 250000u, 115200u, 31250u}) {
        dcb.BaudRate = rate;
        dcb.ByteSize = 8;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(this->device_, &dcb)) << rate << " " << GetLastError();
        DCB back{};
        ASSERT_TRUE(GetCommState(this->device_, &back));
        EXPECT_EQ(back.BaudRate, rate);
        EXPECT_EQ(back.ByteSize, 8);
        EXPECT_EQ(back.StopBits, ONESTOPBIT);
    }
    dcb.BaudRate = 0;
    EXPECT_FALSE(SetCommState(this->device_, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB back{};
    ASSERT_TRUE(GetCommState(this->device_, &back));
    EXPECT_EQ(back.BaudRate, 31250u);
}

TYPED_TEST(DeviceContract, TimeoutsReadBackAsSet) {
    COMMTIMEOUTS set{25, 1, 2, 3, 4};
    ASSERT_TRUE(SetCommTimeouts(this->device_, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(this->device_, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 25u);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, 2u);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 3u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 4u);
}

TYPED_TEST(DeviceContract, AnIdlePortDoesNotWakeItsEngine) {
    ASSERT_TRUE(SetCommMask(this->device_, EV_ERR));
    ASSERT_TRUE(SetReadTimeouts(this->device_, 25));
    uint8_t buffer[2048];
    DWORD n = 0;
    DWORD mask = 0;
    Overlapped readOv;
    Overlapped waitOv;
    ASSERT_FALSE(WaitCommEvent(this->device_, &mask, waitOv.Get()));
    ASSERT_FALSE(ReadFile(this->device_, buffer, sizeof buffer, &n, readOv.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    EngineProbe engine(kLimit);
    ASSERT_TRUE(engine.Found());
    ASSERT_TRUE(engine.WaitAsleep(kLimit));
    const long before = engine.VoluntarySwitches();
    // The measuring window: nothing is expected to happen in it.
    EXPECT_FALSE(readOv.WaitDone(1000));
    EXPECT_EQ(engine.VoluntarySwitches(), before);

    // It is asleep, not dead: data wakes it.
    ASSERT_TRUE(this->line_.write(BytesOf("x")));
    ASSERT_TRUE(readOv.WaitDone());
    ASSERT_TRUE(GetOverlappedResult(this->device_, readOv.Get(), &n, FALSE));
    EXPECT_EQ(n, 1u);
    ASSERT_TRUE(CancelIo(this->device_));  // the comm wait, before its record goes
}

// The engine alone watches the line: a thread that waits for a pending read
// sleeps on the read's event, and the engine wakes for the bytes and
// completes the read.
TYPED_TEST(DeviceContract, TheEngineFinishesAReadItsWaiterOnlyWaitsFor) {
    char buffer[5] = {};
    DWORD n = 0;
    Overlapped ov;
    ASSERT_NO_FATAL_FAILURE(this->pendFullBufferRead(buffer, ov));
    const auto seen = this->waitInAThreadWhile(
        ov.record.hEvent, [&] { ASSERT_TRUE(this->line_.write(BytesOf("hello"))); });
    EXPECT_TRUE(seen.onlyWaited);
    ASSERT_EQ(seen.result, WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "hello");
    EXPECT_GT(seen.engineSleeps, 0);
}

// The same for a write: the engine wakes for the room and completes the
// write its waiter only waits for.
TYPED_TEST(DeviceContract, TheEngineFinishesAWriteItsWaiterOnlyWaitsFor) {
    const std::vector<uint8_t> block(64 * 1024, 'w');
    Overlapped ov;
    // A pseudo-terminal moves bytes on to the far side's buffer a little
    // later: fill until a write stays pending.
    size_t sent = 0;
    for (int i = 0; i < 1000; ++i) {
        sent += this->fillUntilPending(ov, block);
        // The engine may complete the write as the wait's limit ends.
        if (!ov.WaitDone(300) && !ov.IsSet()) break;
        DWORD n = 0;
        ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
        sent += n;
    }
    ASSERT_FALSE(ov.IsSet());
    const auto seen = this->waitInAThreadWhile(ov.record.hEvent, [&] {
        EXPECT_EQ(this->line_.read(sent).size(), sent);  // makes room
    });
    EXPECT_TRUE(seen.onlyWaited);
    ASSERT_EQ(seen.result, WAIT_OBJECT_0);
    DWORD n = 0;
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_GT(n, 0u);
    EXPECT_GT(seen.engineSleeps, 0);
}

// The engine takes a read back from a wait that ends before it: here a wait
// that timed out; later bytes complete the read with no one waiting for its
// event. A record with no event makes GetOverlappedResult wait on the record
// alone; the device keeps the event it was given at the call.
TYPED_TEST(DeviceContract, AReadWhoseWaiterGaveUpIsFinishedByTheEngine) {
    char buffer[5] = {};
    DWORD n = 0;
    Overlapped ov;
    ASSERT_NO_FATAL_FAILURE(this->pendFullBufferRead(buffer, ov));
    EXPECT_EQ(WaitForSingleObject(ov.record.hEvent, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(this->line_.write(BytesOf("hello")));

    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(finished, nullptr);
    BOOL ok = FALSE;
    const HANDLE event = std::exchange(ov.record.hEvent, nullptr);
    std::thread waiter([&] {
        ok = GetOverlappedResult(this->device_, ov.Get(), &n, TRUE);
        SetEvent(finished);
    });
    const DWORD got = WaitForSingleObject(finished, kLimitMs);
    if (got != WAIT_OBJECT_0) this->closeDevice();  // ends the read, so the thread returns
    waiter.join();
    ov.record.hEvent = event;
    CloseHandle(finished);
    ASSERT_EQ(got, WAIT_OBJECT_0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buffer, n), "hello");
}

// Two threads waiting for one read: one polls the line, the other sleeps as
// any wait does; the bytes wake both.
TYPED_TEST(DeviceContract, TwoThreadsWaitingForOneReadBothSeeItEnd) {
    char buffer[5] = {};
    DWORD n = 0;
    Overlapped ov;
    ASSERT_NO_FATAL_FAILURE(this->pendFullBufferRead(buffer, ov));
    std::atomic<DWORD> first{WAIT_FAILED};
    std::atomic<DWORD> second{WAIT_FAILED};
    std::thread one([&] { first = WaitForSingleObject(ov.record.hEvent, kLimitMs); });
    std::thread two([&] { second = WaitForSingleObject(ov.record.hEvent, kLimitMs); });
    ASSERT_TRUE(this->line_.write(BytesOf("hello")));
    one.join();
    two.join();
    EXPECT_EQ(first.load(), WAIT_OBJECT_0);
    EXPECT_EQ(second.load(), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(this->device_, ov.Get(), &n, FALSE));
    EXPECT_EQ(std::string(buffer, n), "hello");
}

}  // namespace
