// The notification window and SendData: events from posted messages, fired
// only while the owner's thread dispatches, and the blocks that travel with
// the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/PortFixture.h"
#include "support/Stream.h"

namespace {

using comm32_internal::TestAccess;
using comm32_internal::TestHooks;
using testsupport::DispatchPending;
using testsupport::kLimitMs;

class Notify : public testsupport::PortTest {};

// A block as a worker thread sends it: the bytes, then a zero byte.
void* BlockOf(const std::string& bytes) {
    void* block = LocalAlloc(LMEM_ZEROINIT, bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

struct Received {
    TObject* sender;
    std::string bytes;  // BufferLength bytes and the one after them
    uint16_t length;
};

TEST_F(Notify, ReceivedDataReachesOnReceiveDataAndItsBlockIsFreed) {
    const struct {
        std::string bytes;
        WPARAM wParam;
        uint16_t length;
    } cases[] = {
        {"hello\r\n", 7, 7},
        {std::string("a\0b\0", 4), 4, 4},  // zero bytes inside are passed whole
        {"abcde", 0x10005, 5},             // the low 16 bits of WParam
        {"", 0, 0},
    };
    TComm32 comm(nullptr);
    std::vector<Received> received;
    comm.SetOnReceiveData([&](TObject* sender, void* buffer, uint16_t length) {
        received.push_back({sender, std::string(static_cast<char*>(buffer), length + 1u), length});
    });
    const HWND window = TestAccess::NotifyWindow(comm);
    const size_t blocks = PlatformLiveBlocks();
    for (const auto& c : cases) {
        // Posted from another thread, as the read thread does.
        std::thread sender([&] {
            ASSERT_TRUE(PostMessageA(window, WM_COMMDATA, c.wParam,
                                     reinterpret_cast<LPARAM>(BlockOf(c.bytes))));
        });
        sender.join();
    }
    EXPECT_TRUE(received.empty());  // nothing fires before the owner dispatches
    DispatchPending(window);
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].sender, &comm);
        EXPECT_EQ(received[i].length, cases[i].length);
        EXPECT_EQ(received[i].bytes, cases[i].bytes.substr(0, cases[i].length) + '\0');
    }
    EXPECT_EQ(PlatformLiveBlocks(), blocks);
}

TEST_F(Notify, WithoutAHandlerTheBlockIsStillFreed) {
    TComm32 comm(nullptr);
    const HWND window = TestAccess::NotifyWindow(comm);
    const size_t blocks = PlatformLiveBlocks();
    ASSERT_TRUE(PostMessageA(window, WM_COMMDATA, 3, reinterpret_cast<LPARAM>(BlockOf("abc"))));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    EXPECT_EQ(PlatformLiveBlocks(), blocks);
}

TEST_F(Notify, AHandlerThatRaisesStillHasItsBlockFreedAndTheExceptionReachesTheOwner) {
    TComm32 comm(nullptr);
    comm.SetOnReceiveData([](TObject*, void*, uint16_t) { throw std::runtime_error("handler"); });
    const HWND window = TestAccess::NotifyWindow(comm);
    const size_t blocks = PlatformLiveBlocks();
    ASSERT_TRUE(PostMessageA(window, WM_COMMDATA, 3, reinterpret_cast<LPARAM>(BlockOf("abc"))));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_THROW(DispatchMessageA(&msg), std::runtime_error);
    EXPECT_EQ(PlatformLiveBlocks(), blocks);
}

// Marks the handler's callable: `running` holds the address of the guard
// inside the callable that is running, and a guard destroyed while it is that
// one is a callable destroyed during its own call.
struct RunGuard {
    struct State {
        TComm32* comm = nullptr;
        const RunGuard* running = nullptr;
        bool destroyedWhileRunning = false;
    };
    State* state;
    ~RunGuard() {
        if (state->running == this) state->destroyedWhileRunning = true;
    }
};

// An owner may drop its port from inside an event (on its first data, or on a
// hang-up request): the component goes, and with it the stored handler, but
// the callable that is running must outlive its call.
TEST_F(Notify, AHandlerThatDestroysItsComponentIsNotDestroyedWhileItRuns) {
    for (const UINT message : {WM_COMMDATA, WM_REQUESTHANGUP}) {
        SCOPED_TRACE(message);
        RunGuard::State state;
        state.comm = new TComm32(nullptr);
        const HWND window = TestAccess::NotifyWindow(*state.comm);
        const RunGuard guard{&state};
        // Only locals are used once the component is gone.
        auto dropPort = [guard]() {
            RunGuard::State* s = guard.state;
            s->running = &guard;
            delete s->comm;
            s->comm = nullptr;
            s->running = nullptr;
        };
        if (message == WM_COMMDATA) {
            state.comm->SetOnReceiveData([dropPort](TObject*, void*, uint16_t) { dropPort(); });
            ASSERT_TRUE(
                PostMessageA(window, WM_COMMDATA, 1, reinterpret_cast<LPARAM>(BlockOf("x"))));
        } else {
            state.comm->SetOnRequestHangup([dropPort](TObject*) { dropPort(); });
            ASSERT_TRUE(PostMessageA(window, WM_REQUESTHANGUP, 0, 0));
        }
        DispatchPending(window);
        EXPECT_EQ(state.comm, nullptr) << "the handler did not run";
        EXPECT_FALSE(state.destroyedWhileRunning);
        EXPECT_FALSE(IsWindow(window));
    }
}

// A thread left behind after its stop limit may post right up to the
// component's destruction. Every block it posts is either swept by the
// destructor or refused to it (and freed by it): none is left in the owner's
// queue for a window that is gone. The poster posts as the worker threads do.
TEST_F(Notify, PostsRacingTheDestructorLeaveNoBlockBehind) {
    const size_t blocks = PlatformLiveBlocks();
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        auto comm = std::make_unique<TComm32>(nullptr);
        const std::shared_ptr<TNotifyGate> gate = TestAccess::NotifyGate(*comm);
        const HANDLE posting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD lastError = 0;
        std::thread poster([&] {
            for (;;) {
                void* block = BlockOf("x");
                const BOOL posted = gate->Post(WM_COMMDATA, 1, reinterpret_cast<LPARAM>(block));
                SetEvent(posting);
                if (posted) continue;
                lastError = GetLastError();
                LocalFree(block);
                if (lastError != ERROR_NOT_ENOUGH_QUOTA) return;
            }
        });
        ASSERT_EQ(WaitForSingleObject(posting, kLimitMs), WAIT_OBJECT_0);
        comm.reset();
        poster.join();
        CloseHandle(posting);
        EXPECT_EQ(lastError, ERROR_INVALID_WINDOW_HANDLE);
        // What is still queued here went to a window that is gone: dispatching
        // it does nothing, and no block may ride on it.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << "round " << round;
    }
}

TEST_F(Notify, AHangUpRequestReachesOnRequestHangup) {
    TComm32 comm(nullptr);
    std::vector<TObject*> senders;
    comm.SetOnRequestHangup([&](TObject* sender) { senders.push_back(sender); });
    const HWND window = TestAccess::NotifyWindow(comm);
    ASSERT_TRUE(PostMessageA(window, WM_REQUESTHANGUP, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    EXPECT_EQ(senders, std::vector<TObject*>{&comm});
    // Without a handler a request does nothing.
    comm.SetOnRequestHangup(nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_REQUESTHANGUP, 0, 0));
    DispatchPending(window);
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(Notify, OtherMessagesGetTheDefaultAnswer) {
    TComm32 comm(nullptr);
    const HWND window = TestAccess::NotifyWindow(comm);
    // The default answers, written out: agree to end the session, 0 for the rest.
    const struct {
        UINT message;
        LRESULT answer;
    } rows[] = {{WM_QUERYENDSESSION, TRUE}, {WM_ENDSESSION, 0}, {WM_CLOSE, 0},
                {WM_USER + 7, 0},           {WM_TIMER, 0},      {WM_NULL, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        ASSERT_TRUE(PostMessageA(window, row.message, 1, 2));
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
        EXPECT_EQ(DispatchMessageA(&msg), row.answer);
    }
    EXPECT_TRUE(IsWindow(window));  // not even WM_CLOSE ends it
}

TEST_F(Notify, EventsFireOnlyWhileTheOwnerDispatches) {
    TComm32 comm(nullptr);
    Configure(comm);
    std::vector<std::string> fired;
    comm.SetOnReceiveData([&](TObject*, void*, uint16_t) { fired.push_back("data"); });
    comm.SetOnRequestHangup([&](TObject*) { fired.push_back("hangup"); });
    const HWND window = TestAccess::NotifyWindow(comm);
    ASSERT_TRUE(PostMessageA(window, WM_COMMDATA, 1, reinterpret_cast<LPARAM>(BlockOf("x"))));
    ASSERT_TRUE(PostMessageA(window, WM_REQUESTHANGUP, 0, 0));

    ASSERT_TRUE(comm.OpenPort());
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(comm.SendData("abc", 3));
    EXPECT_TRUE(fired.empty());
    comm.ClosePort();
    EXPECT_TRUE(fired.empty());

    DispatchPending(window);
    EXPECT_EQ(fired, (std::vector<std::string>{"data", "hangup"}));
}

TEST_F(Notify, AHangUpRequestPostedDuringClosePortArrivesAfterItReturns) {
    TComm32 comm(nullptr);
    Configure(comm);
    HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closeEvent = nullptr;
    HWND window = TestAccess::NotifyWindow(comm);
    // The read thread, once the port is open, waits for the close event and
    // then posts a hang-up request: ClosePort is waiting for it meanwhile.
    testsupport::OnWorkerStart() = [&](const char* which) {
        if (std::string(which) != "read") return;
        if (WaitForSingleObject(opened, kLimitMs) != WAIT_OBJECT_0) return;
        if (WaitForSingleObject(closeEvent, kLimitMs) != WAIT_OBJECT_0) return;
        PostMessageA(window, WM_REQUESTHANGUP, 0, 0);
    };
    int hangups = 0;
    comm.SetOnRequestHangup([&](TObject*) { ++hangups; });
    ASSERT_TRUE(comm.OpenPort());
    closeEvent = TestAccess::CloseEvent(comm);
    SetEvent(opened);
    comm.ClosePort();
    EXPECT_EQ(hangups, 0);
    DispatchPending(window);
    EXPECT_EQ(hangups, 1);
    CloseHandle(opened);
}

TEST_F(Notify, SendDataWithoutAWriteThreadTracesAndFails) {
    TComm32 comm(nullptr);
    Configure(comm, "send.log");
    // Never opened: the name is in force but no log is open, so the line raises.
    EXPECT_THROW(comm.SendData("abc", 3), EInOutError);

    ASSERT_TRUE(comm.OpenPort());
    comm.ClosePort();
    const size_t blocks = PlatformLiveBlocks();
    comm.SetCommsLogFileName("");
    EXPECT_FALSE(comm.SendData("abc", 3));
    EXPECT_EQ(PlatformLiveBlocks(), blocks);

    // With a log open, the line is there.
    comm.SetCommsLogFileName(dir_.File("send.log"));
    comm32_internal::OpenLogFile(dir_.File("send.log"));
    EXPECT_FALSE(comm.SendData("abc", 3));
    comm32_internal::CloseLogFile();
    EXPECT_EQ(Log("send.log"), "Write thread not created\r\n");
}

TEST_F(Notify, SendDataRightAfterOpenPortIsAccepted) {
    // The write thread starts late: it is held for a while before its run
    // body looks at its queue. OpenPort must return only once the queue exists.
    HANDLE neverSet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    testsupport::OnWorkerStart() = [neverSet](const char* which) {
        if (std::string(which) == "write") WaitForSingleObject(neverSet, 100);
    };
    TComm32 comm(nullptr);
    Configure(comm);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(comm.OpenPort());
        EXPECT_TRUE(comm.SendData("at once\r\n", 9));
        comm.ClosePort();
    }
    CloseHandle(neverSet);
}

// Takes over the write thread at its start: makes its queue, says so, and
// holds every request until told to take them, then records and frees them.
class WriteQueueTap {
  public:
    WriteQueueTap() {
        TestHooks().QueueReadyWaitMs = 0;  // the tap says when the queue exists
        testsupport::OnWorkerStart() = [this](const char* which) {
            if (std::string(which) != "write") return;
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            SetEvent(queueMade_);
            if (WaitForSingleObject(take_, kLimitMs) != WAIT_OBJECT_0) return;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message != WM_COMMWRITE || msg.hwnd) continue;
                const char* block = reinterpret_cast<const char*>(msg.lParam);
                // The block holds the bytes and a zero after them.
                requests.push_back({msg.wParam, std::string(block, msg.wParam + 1)});
                LocalFree(reinterpret_cast<HLOCAL>(msg.lParam));
            }
            SetEvent(taken_);
        };
    }
    ~WriteQueueTap() {
        SetEvent(take_);
        testsupport::ResetHooks();
        CloseHandle(queueMade_);
        CloseHandle(take_);
        CloseHandle(taken_);
    }
    bool WaitQueueMade() { return WaitForSingleObject(queueMade_, kLimitMs) == WAIT_OBJECT_0; }
    bool Take() {
        SetEvent(take_);
        return WaitForSingleObject(taken_, kLimitMs) == WAIT_OBJECT_0;
    }

    struct Request {
        WPARAM count;
        std::string block;
    };
    std::vector<Request> requests;

  private:
    HANDLE queueMade_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE take_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE taken_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

TEST_F(Notify, SendDataPostsTheBytesAndAZeroWithTheCount) {
    WriteQueueTap tap;
    TComm32 comm(nullptr);
    Configure(comm);
    ASSERT_TRUE(comm.OpenPort());
    ASSERT_TRUE(tap.WaitQueueMade());
    const std::string big = testsupport::StreamBytes(0, 65535, 3);
    EXPECT_TRUE(comm.SendData("", 0));
    EXPECT_TRUE(comm.SendData(big.data(), 65535));
    EXPECT_TRUE(comm.SendData("a\0b", 3));
    ASSERT_TRUE(tap.Take());
    ASSERT_EQ(tap.requests.size(), 3u);
    EXPECT_EQ(tap.requests[0].count, 0u);
    EXPECT_EQ(tap.requests[0].block, std::string(1, '\0'));  // a block of 1 byte
    EXPECT_EQ(tap.requests[1].count, 65535u);
    EXPECT_EQ(tap.requests[1].block, big + '\0');  // a block of 65536 bytes
    EXPECT_EQ(tap.requests[2].count, 3u);
    EXPECT_EQ(tap.requests[2].block, std::string("a\0b\0", 4));
    comm.ClosePort();
}

TEST_F(Notify, ARefusedPostFreesItsBlockAndTraces) {
    WriteQueueTap tap;
    TComm32 comm(nullptr);
    Configure(comm, "refused.log");
    ASSERT_TRUE(comm.OpenPort());
    ASSERT_TRUE(tap.WaitQueueMade());
    // The write thread takes nothing meanwhile: its queue fills up.
    const size_t blocks = PlatformLiveBlocks();
    size_t accepted = 0;
    while (accepted < 20000 && comm.SendData("z", 1)) ++accepted;
    EXPECT_EQ(accepted, 10000u);                         // the queue's quota
    EXPECT_EQ(PlatformLiveBlocks(), blocks + accepted);  // the refused block was freed
    ASSERT_TRUE(tap.Take());
    EXPECT_EQ(tap.requests.size(), accepted);
    EXPECT_EQ(PlatformLiveBlocks(), blocks);
    comm.ClosePort();
    EXPECT_EQ(OwnLines("refused.log"),
              "Failed to Post to Write thread. \r\nStopping the Comm\r\nClosing Read Thread \r\n"
              "Closing Write Thread\r\n");
}

}  // namespace
