// The simulated device's injections: line errors and comm events, refused
// settings, failing calls (at the call or on completion) and held writes.
#include <gtest/gtest.h>

#include <thread>

#include "support/DeviceTestKit.h"
#include "support/EngineProbe.h"
#include "support/SimDevice.h"

using namespace testsupport;

namespace {

// The tests arm a failure, a line error or a hold on the simulated device through sim_, then make
// ordinary Win32 serial calls on device_ and check what the caller sees. The fixture opens a fresh
// device for each test, with EV_ERR as its event mask. startWait and startRead insist that an
// operation goes pending, and resultOf later collects how it ended. Injections are used up by the
// call or operation they hit, so several tests repeat the call to show that it works again.
// Records must outlive their operations, which is why tests cancel what is still pending before
// they return.
class SimDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = SimDevice::Create();
        device_ = OpenDevice(sim_->Name());
        ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(device_, EV_ERR));
        ASSERT_TRUE(SetReadTimeouts(device_, 25));
    }
    void TearDown() override {
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    }
    // Starts a comm-event wait that must go pending.
    void startWait(Overlapped& ov, DWORD& mask) {
        // A failed ASSERT leaves only this helper, not the test that called it. Both ov and mask
        // belong to the caller because the mask is written when the wait ends, after this function
        // has returned.
        ASSERT_FALSE(WaitCommEvent(device_, &mask, ov.Get()));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    // The local n is gone when the read ends, so its count has to be fetched through resultOf. The
    // bytes go to buffer_, a member, which is still there by then.
    void startRead(Overlapped& ov) {
        DWORD n = 0;
        ASSERT_FALSE(ReadFile(device_, buffer_, sizeof buffer_, &n, ov.Get()));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    // The result of a finished operation: its error code, 0 for success.
    DWORD resultOf(Overlapped& ov, DWORD* count = nullptr) {
        EXPECT_TRUE(ov.WaitDone());
        DWORD n = 0;
        // With FALSE the call does not block; an operation still pending would show up here as an
        // error. GetLastError is read before any other call can change it.
        const BOOL ok = GetOverlappedResult(device_, ov.Get(), &n, FALSE);
        if (count) *count = n;
        return ok ? ERROR_SUCCESS : GetLastError();
    }

    std::shared_ptr<SimDevice> sim_;
    // TearDown also runs when SetUp stops at a failed ASSERT, so this starting value tells it that
    // there is nothing to close.
    HANDLE device_ = INVALID_HANDLE_VALUE;
    uint8_t buffer_[2048] = {};
};

// Line conditions as the component's error report spells them out.
class SimLineError : public SimDeviceTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(SimLineError, CompletesAPendingWaitAndIsReadOnceByClearCommError) {
    const DWORD errors = GetParam();
    // A value the device should never report, so the check for EV_ERR below proves that the mask
    // was written.
    DWORD mask = 0xDEAD;
    Overlapped ov;
    startWait(ov, mask);
    sim_->LineError(errors);
    EXPECT_EQ(resultOf(ov), ERROR_SUCCESS);
    EXPECT_EQ(mask, EV_ERR);
    DWORD flags = 0xDEAD;
    ASSERT_TRUE(ClearCommError(device_, &flags, nullptr));
    EXPECT_EQ(flags, errors);
    ASSERT_TRUE(ClearCommError(device_, &flags, nullptr));
    EXPECT_EQ(flags, 0u);
}

// The 0 case shows that a line error without flags still ends the wait with EV_ERR while
// ClearCommError reports nothing. The combined cases must come back whole: CE_FRAME | CE_OVERRUN |
// CE_RXPARITY is 8 | 2 | 4, or 14.
INSTANTIATE_TEST_SUITE_P(Flags, SimLineError,
                         ::testing::Values(0u, CE_RXOVER, CE_FRAME, CE_FRAME | CE_OVERRUN,
                                           CE_FRAME | CE_OVERRUN | CE_RXPARITY, CE_BREAK,
                                           CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_BREAK));

TEST_F(SimDeviceTest, ALineErrorWithNoWaitPendingCompletesTheNextWaitAtOnce) {
    sim_->LineError(CE_FRAME);
    DWORD mask = 0;
    Overlapped ov;
    // The kept event lets the wait finish inside the call, so it returns TRUE rather than
    // ERROR_IO_PENDING, and the record's event must be set all the same.
    ASSERT_TRUE(WaitCommEvent(device_, &mask, ov.Get()));
    EXPECT_EQ(mask, EV_ERR);
    EXPECT_TRUE(ov.IsSet());
    DWORD flags = 0;
    ASSERT_TRUE(ClearCommError(device_, &flags, nullptr));
    EXPECT_EQ(flags, CE_FRAME);
    // Once only: the wait after it pends.
    Overlapped next;
    startWait(next, mask);
    ASSERT_TRUE(CancelIo(device_));  // before its record goes
}

TEST_F(SimDeviceTest, LineErrorsAccumulateUntilRead) {
    sim_->LineError(CE_FRAME);
    sim_->LineError(CE_OVERRUN);
    DWORD flags = 0;
    ASSERT_TRUE(ClearCommError(device_, &flags, nullptr));
    // The second error is added to the first rather than replacing it: 8 | 2 gives 10.
    EXPECT_EQ(flags, CE_FRAME | CE_OVERRUN);
}

TEST_F(SimDeviceTest, ACommEventCompletesAPendingWaitWithTheChosenMask) {
    DWORD mask = 0xDEAD;
    Overlapped ov;
    startWait(ov, mask);
    // Mask 0 is a valid result, the same one a wait gets when a new mask ends it, so the wait must
    // complete with success and not go on waiting for a nonzero event.
    sim_->CommEvent(0);
    EXPECT_EQ(resultOf(ov), ERROR_SUCCESS);
    EXPECT_EQ(mask, 0u);
}

TEST_F(SimDeviceTest, ARefusedSettingFailsOnceAndLeavesTheSettings) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(device_, &dcb));
    const DWORD before = dcb.BaudRate;
    sim_->RefuseNextSetCommState(ERROR_GEN_FAILURE);
    dcb.BaudRate = 57600;
    EXPECT_FALSE(SetCommState(device_, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    DCB now{};
    ASSERT_TRUE(GetCommState(device_, &now));
    EXPECT_EQ(now.BaudRate, before);
    // dcb still holds 57600, so this is the refused request made again. It passes because the
    // refusal was used up by the first attempt.
    ASSERT_TRUE(SetCommState(device_, &dcb));
    ASSERT_TRUE(GetCommState(device_, &now));
    EXPECT_EQ(now.BaudRate, 57600u);
}

TEST_F(SimDeviceTest, AReadFailsAtTheCallOnce) {
    sim_->FailRead(ERROR_INVALID_HANDLE, SimDevice::When::AtCall);
    DWORD n = 0;
    Overlapped ov;
    EXPECT_FALSE(ReadFile(device_, buffer_, sizeof buffer_, &n, ov.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // This read going pending, instead of failing like the one before, shows that the injected
    // failure was spent.
    startRead(ov);
    ASSERT_TRUE(CancelIo(device_));  // before its record goes
}

TEST_F(SimDeviceTest, APendingReadFailsOnCompletion) {
    Overlapped ov;
    startRead(ov);
    sim_->FailRead(ERROR_INVALID_HANDLE, SimDevice::When::OnCompletion);
    EXPECT_EQ(resultOf(ov), ERROR_INVALID_HANDLE);
}

TEST_F(SimDeviceTest, AFailureOnCompletionWithNoReadPendingTakesTheNextRead) {
    sim_->FailRead(ERROR_GEN_FAILURE, SimDevice::When::OnCompletion);
    Overlapped ov;
    // The armed failure must not surface at the call: startRead insists on ERROR_IO_PENDING, and
    // the error appears only in the operation's result.
    startRead(ov);
    EXPECT_EQ(resultOf(ov), ERROR_GEN_FAILURE);
    // Then reads work again.
    Overlapped next;
    startRead(next);
    ASSERT_TRUE(sim_->PeerWrite(BytesOf("ok")));
    DWORD n = 0;
    EXPECT_EQ(resultOf(next, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 2u);
}

TEST_F(SimDeviceTest, WritesFailAtTheCallOrOnCompletion) {
    DWORD n = 0;
    {
        sim_->FailWrite(ERROR_WRITE_FAULT, SimDevice::When::AtCall);
        Overlapped ov;
        EXPECT_FALSE(WriteFile(device_, "ab", 2, &n, ov.Get()));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    }
    {
        sim_->FailWrite(ERROR_INVALID_HANDLE, SimDevice::When::OnCompletion);
        Overlapped ov;
        EXPECT_FALSE(WriteFile(device_, "ab", 2, &n, ov.Get()));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        // TRUE blocks until the write has ended, so no separate wait on its event is needed before
        // the error is read.
        EXPECT_FALSE(GetOverlappedResult(device_, ov.Get(), &n, TRUE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    Overlapped ov;
    // Both failures are spent by now, and with room on the line this write completes inside the
    // call.
    ASSERT_TRUE(WriteFile(device_, "ab", 2, &n, ov.Get()));
    EXPECT_EQ(sim_->PeerRead(2, kLimit), BytesOf("ab"));
}

TEST_F(SimDeviceTest, CommWaitsFailAtTheCallOrOnCompletion) {
    DWORD mask = 0;
    {
        sim_->FailWaitCommEvent(ERROR_INVALID_HANDLE, SimDevice::When::AtCall);
        Overlapped ov;
        EXPECT_FALSE(WaitCommEvent(device_, &mask, ov.Get()));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    Overlapped ov;
    startWait(ov, mask);
    sim_->FailWaitCommEvent(ERROR_INVALID_HANDLE, SimDevice::When::OnCompletion);
    EXPECT_EQ(resultOf(ov), ERROR_INVALID_HANDLE);
}

TEST_F(SimDeviceTest, ClearCommErrorFailsOnceAndKeepsTheFlags) {
    sim_->LineError(CE_FRAME);
    sim_->FailClearCommError(ERROR_INVALID_HANDLE);
    DWORD flags = 0;
    EXPECT_FALSE(ClearCommError(device_, &flags, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The failed call neither reported nor cleared the flags, so CE_FRAME is still there for this
    // one.
    ASSERT_TRUE(ClearCommError(device_, &flags, nullptr));
    EXPECT_EQ(flags, CE_FRAME);
}

TEST_F(SimDeviceTest, AHeldWriteStaysPendingUntilPurged) {
    sim_->HoldNextWrite();
    DWORD n = 0;
    Overlapped ov;
    ASSERT_FALSE(WriteFile(device_, "held", 4, &n, ov.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Held, the line has room but takes nothing: the engine must sleep, not
    // spin on the room (a write behind it waits too).
    const EngineProbe engine(kLimit);
    ASSERT_TRUE(engine.Found());
    // The baseline is taken after the first write is held and before the second is queued, so the
    // ticks compared below also cover the engine's handling of the write behind.
    const long ticks = engine.CpuTicks();
    Overlapped behind;
    ASSERT_FALSE(WriteFile(device_, "next", 4, &n, behind.Get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // This wait is meant to run out. It is also the stretch over which the engine's processor use
    // is measured: one that kept polling the line would use far more than 5 ticks.
    EXPECT_FALSE(ov.WaitDone(300));
    EXPECT_FALSE(behind.IsSet());
    EXPECT_LE(engine.CpuTicks() - ticks, 5);
    // No byte of either write has reached the peer, so the second did not overtake the held one.
    EXPECT_TRUE(sim_->PeerDrain().empty());
    // PURGE_TXABORT ends the pending writes, the held one and the one behind it alike, and
    // PURGE_TXCLEAR empties the output buffer.
    ASSERT_TRUE(PurgeComm(device_, PURGE_TXABORT | PURGE_TXCLEAR));
    EXPECT_EQ(resultOf(ov), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(resultOf(behind), ERROR_OPERATION_ABORTED);
    // One-shot: the next write goes out.
    Overlapped next;
    ASSERT_TRUE(WriteFile(device_, "free", 4, &n, next.Get()));
    EXPECT_EQ(sim_->PeerRead(4, kLimit), BytesOf("free"));
}

// A held write ended another way than by a purge (its thread cancels it, or
// a failure on completion ends it) lets the writes behind it go, in order.
TEST_F(SimDeviceTest, AHeldWriteThatEndsLetsTheWritesBehindItGo) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled by its thread" : "failed on completion");
        sim_->HoldNextWrite();
        // The two events fix the order across threads. heldInLine lets the second write start only
        // once the first is in the queue, and behindInLine delays the cancel until the second is
        // queued. A cancel that came sooner would leave nothing waiting behind the held write.
        const HANDLE heldInLine = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE behindInLine = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Declared outside the thread because the record is read after the thread has been joined.
        Overlapped held;
        // The held write's thread: CancelIo ends its own operations only.
        std::thread holder([&] {
            DWORD n = 0;
            // The checks in this thread do not stop it when they fail, so it still reaches
            // SetEvent and the main thread is not left waiting.
            EXPECT_FALSE(WriteFile(device_, "held", 4, &n, held.Get()));
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            SetEvent(heldInLine);
            if (!cancel) return;
            EXPECT_EQ(WaitForSingleObject(behindInLine, kLimitMs), WAIT_OBJECT_0);
            EXPECT_TRUE(CancelIo(device_));
        });
        // An ASSERT here could return while holder is still joinable, and destroying a joinable
        // std::thread terminates the program.
        EXPECT_EQ(WaitForSingleObject(heldInLine, kLimitMs), WAIT_OBJECT_0);
        DWORD n = 0;
        Overlapped behind;
        EXPECT_FALSE(WriteFile(device_, "free", 4, &n, behind.Get()));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        if (cancel) {
            SetEvent(behindInLine);
        } else {
            // Two writes are pending, and the failure must take the one at the front: held gets
            // ERROR_WRITE_FAULT and behind succeeds.
            sim_->FailWrite(ERROR_WRITE_FAULT, SimDevice::When::OnCompletion);
        }
        holder.join();
        EXPECT_EQ(resultOf(held), cancel ? ERROR_OPERATION_ABORTED : ERROR_WRITE_FAULT);
        EXPECT_EQ(resultOf(behind), ERROR_SUCCESS);
        // Had the held bytes gone out before their write ended, these first four would be "held"
        // instead.
        EXPECT_EQ(sim_->PeerRead(4, kLimit), BytesOf("free"));
        CloseHandle(heldInLine);
        CloseHandle(behindInLine);
    }
}

TEST(SimDevice, IsExclusiveAndOpensAgainAfterClosing) {
    auto sim = SimDevice::Create();
    HANDLE first = OpenDevice(sim->Name());
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sim->IsOpen());
    // The refusal must not disturb the first handle, which is closed normally below.
    EXPECT_EQ(OpenDevice(sim->Name()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(CloseHandle(first));
    // Closing takes effect before CloseHandle returns, so the device can be opened again without a
    // wait.
    EXPECT_FALSE(sim->IsOpen());
    HANDLE again = OpenDevice(sim->Name());
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(SimDevice, InjectionsMadeBeforeOpeningWaitForIt) {
    auto sim = SimDevice::Create("\\\\.\\SIMEARLY");
    // Nothing is open yet, so the simulated device itself has to keep both injections until a
    // handle exists. They are independent: the failed read below does not use up the line error.
    sim->FailRead(ERROR_INVALID_HANDLE, SimDevice::When::AtCall);
    sim->LineError(CE_BREAK);
    HANDLE device = OpenDevice("\\\\.\\SIMEARLY");
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    uint8_t buffer[4];
    DWORD n = 0;
    Overlapped ov;
    EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, &n, ov.Get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD flags = 0;
    ASSERT_TRUE(ClearCommError(device, &flags, nullptr));
    EXPECT_EQ(flags, CE_BREAK);
    CloseHandle(device);
}

TEST(SimDevice, AnUnknownSimulatedNameIsNotFound) {
    auto sim = SimDevice::Create();
    // The simulated device exists under nearly this name, so the lookup has to match the whole
    // name and not just its beginning.
    EXPECT_EQ(OpenDevice(sim->Name() + "X"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
