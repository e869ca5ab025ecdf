// Drain: every request queued before it is handed to the device, so that a
// ClosePort right after it drops none of them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/SimDevice.h"
#include "support/Stream.h"

namespace {

using namespace testsupport;

TEST(Drain, EveryRequestQueuedBeforeItIsWrittenAndSurvivesTheClose) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // More than the pty holds while the far side does not read yet, so that
    // requests are still queued when Drain is called.
    const std::string data = StreamBytes(0, 300 * 1000, 4);
    const size_t blocksBefore = PlatformLiveBlocks();
    for (size_t at = 0; at < data.size(); at += 1000) {
        ASSERT_TRUE(owner.Comm.SendData(data.data() + at, 1000));
    }
    std::string received(data.size(), '\0');
    bool complete = false;
    std::thread reader([&] { complete = peer.ReadExactly(received); });
    EXPECT_EQ(owner.Comm.Drain(kLimitMs), WAIT_OBJECT_0);
    // Each request's block is freed once it is written: none is left.
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);
    owner.Comm.ClosePort();
    reader.join();
    EXPECT_TRUE(complete);
    size_t same = 0;
    while (same < data.size() && received[same] == data[same]) ++same;
    EXPECT_EQ(same, data.size()) << "requests dropped by the close";
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(Drain, AFarSideThatDoesNotReadMakesItTimeOutAndNoWriteThreadFails) {
    Pty peer;
    PortOwner owner(peer.SlavePath());
    EXPECT_EQ(owner.Comm.Drain(0), WAIT_FAILED);  // not open: no write thread
    comm32_internal::TestHooks().WriteWaitMs = Limit(60000);
    ASSERT_TRUE(owner.Comm.OpenPort());
    const std::string block(65535, 'x');
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(owner.Comm.SendData(block.data(), 65535));
    EXPECT_EQ(owner.Comm.Drain(50), WAIT_TIMEOUT);
    owner.Comm.ClosePort();
    EXPECT_EQ(owner.Comm.Drain(0), WAIT_FAILED);
    comm32_internal::TestHooks().WriteWaitMs = 5000;
}

// A thread message 1027 that the component did not post is no drain mark:
// the write thread must not set whatever handle it carries (here another
// component's close event, which would stop that component's threads).
TEST(Drain, AMarkTheComponentDidNotPostIsIgnored) {
    Pty peerA;
    Pty peerB;
    // B has no trace log (the log is the program's one): made first, since a
    // component's construction empties the log name.
    TComm32 b(nullptr);
    b.SetCommPort(peerB.SlavePath());
    b.SetBaudRate(9600);
    int hangupsOfB = 0;
    b.SetOnRequestHangup([&](TObject*) { ++hangupsOfB; });
    PortOwner a(peerA.SlavePath());
    ASSERT_TRUE(a.Comm.OpenPort());
    ASSERT_TRUE(b.OpenPort());
    const HANDLE victim = comm32_internal::TestAccess::CloseEvent(b);
    const HANDLE own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD writer = comm32_internal::TestAccess::WriteThread(a.Comm)->ThreadID();
    ASSERT_TRUE(PostThreadMessageA(writer, WM_COMMDRAIN, 0, reinterpret_cast<LPARAM>(victim)));
    ASSERT_TRUE(PostThreadMessageA(writer, WM_COMMDRAIN, 0, reinterpret_cast<LPARAM>(own)));
    // The component's own mark, queued behind both: once it is taken, so are they.
    ASSERT_EQ(a.Comm.Drain(kLimitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(victim, 0), WAIT_TIMEOUT) << "another component was closed";
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_TIMEOUT);
    // B still works: its write thread takes a request and its drain mark.
    ASSERT_TRUE(b.SendData("b", 1));
    EXPECT_EQ(b.Drain(kLimitMs), WAIT_OBJECT_0);
    char got = 0;
    EXPECT_TRUE(peerB.ReadExactly({&got, 1}));
    EXPECT_EQ(got, 'b');
    CloseHandle(own);
    b.ClosePort();  // while A's log, which B's lines share, is still open
    a.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(a.Hangups + hangupsOfB, 0);
}

// The owner waits in Drain without limit, and so dispatches nothing, while
// the write thread fails: its hang-up request is posted at once, or, with the
// owner's queue full, waits for room that only the owner can make. Either
// way the Drain ends, with WAIT_FAILED, and the request arrives once the
// owner dispatches again.
TEST(Drain, AWriteThreadThatFailsEndsADrainWithoutLimitAlsoWhenTheOwnersQueueIsFull) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "the owner's queue is full" : "the owner's queue has room");
        auto sim = SimDevice::Create();
        PortOwner owner(sim->Name());
        ASSERT_TRUE(owner.Comm.OpenPort());
        sim->FailWrite(ERROR_GEN_FAILURE, SimDevice::When::AtCall);
        constexpr UINT kFiller = WM_USER + 77;
        while (full && PostThreadMessageA(GetCurrentThreadId(), kFiller, 0, 0)) {
        }
        ASSERT_TRUE(owner.Comm.SendData("data", 4));
        // Should Drain not come back, the close event frees the write thread
        // (and with it Drain), so that the test ends.
        const HANDLE back = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE closeEvent = comm32_internal::TestAccess::CloseEvent(owner.Comm);
        std::atomic<bool> freed{false};
        std::thread watchdog([&] {
            if (WaitForSingleObject(back, kLimitMs) == WAIT_TIMEOUT) {
                freed = true;
                SetEvent(closeEvent);
            }
        });
        const DWORD result = owner.Comm.Drain(INFINITE);
        SetEvent(back);
        watchdog.join();
        CloseHandle(back);
        EXPECT_FALSE(freed) << "Drain waited for a write thread that waits for the owner";
        EXPECT_EQ(result, WAIT_FAILED);
        EXPECT_TRUE(PumpUntil([&] { return owner.Hangups == 1; }));
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(owner.Hangups, 1);
    }
}

}  // namespace
