// The read thread's line-error wait is pending whenever its run body ends,
// and its record and event mask live in the run body's frame. The run body
// must end that wait itself: the platform's cancellation at the thread's end
// comes after the frame is gone, and would write into it.
//
// A probe, registered with the platform before the port opens, is called at
// the read thread's end before the device's own cancellation, on that thread,
// after the run body has returned. It asks the device for a line-error wait
// of its own: the device allows one at a time, so a refusal means the run
// body's wait was still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "platform/objects/IoObject.h"
#include "support/LogTap.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/WorkerStart.h"

namespace {

using namespace testsupport;

enum class Verdict { NotSeen, NothingPending, WaitStillPending, Unexpected };

std::ostream& operator<<(std::ostream& out, Verdict verdict) {
    switch (verdict) {
        case Verdict::NotSeen:
            return out << "the probe never saw the thread end";
        case Verdict::NothingPending:
            return out << "nothing pending";
        case Verdict::WaitStillPending:
            return out << "line-error wait still pending";
        case Verdict::Unexpected:
            return out << "unexpected answer from the device";
    }
    return out;
}

class PendingWaitProbe final : public platform::IoObject {
  public:
    platform::Kind kind() const override { return platform::Kind::Device; }

    void cancelOperationsOf(DWORD threadId) override {
        const HANDLE device = device_.load();
        if (threadId != thread_.load() || !device) return;
        OVERLAPPED record{};
        record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD mask = 0;
        const BOOL done = WaitCommEvent(device, &mask, &record);
        const DWORD code = GetLastError();
        if (!done && code == ERROR_IO_PENDING) {
            CancelIo(device);  // ends the probe's own wait before `record` goes
            verdict_ = Verdict::NothingPending;
        } else if (!done && code == ERROR_INVALID_PARAMETER) {
            verdict_ = Verdict::WaitStillPending;
        } else {
            verdict_ = Verdict::Unexpected;
        }
        CloseHandle(record.hEvent);
    }

    void Watch(DWORD thread, HANDLE device) {
        thread_ = thread;
        device_ = device;
    }
    Verdict verdict() const { return verdict_.load(); }

  private:
    std::atomic<DWORD> thread_{0};
    std::atomic<HANDLE> device_{nullptr};
    std::atomic<Verdict> verdict_{Verdict::NotSeen};
};

// Registers a probe first, then opens a port whose read thread it watches.
// The read thread is held at its start until the probe knows it.
struct ProbedPort {
    std::shared_ptr<PendingWaitProbe> probe = std::make_shared<PendingWaitProbe>();
    Pty peer;
    LogTap tap;
    PortOwner owner{peer.SlavePath(), tap.Path()};
    HANDLE watching = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    ProbedPort() {
        platform::registerIoObject(probe);
        auto ownerHook = testsupport::OnWorkerStart();
        testsupport::OnWorkerStart() = [this, ownerHook](const char* thread) {
            ownerHook(thread);
            if (std::string(thread) == "read") WaitForSingleObject(watching, kLimitMs);
        };
    }
    ~ProbedPort() {
        SetEvent(watching);
        owner.Comm.ClosePort();
        CloseHandle(watching);
    }

    bool OpenAndWatch() {
        if (!owner.Comm.OpenPort()) return false;
        probe->Watch(comm32_internal::TestAccess::ReadThread(owner.Comm)->ThreadID(),
                     comm32_internal::TestAccess::CommHandle(owner.Comm));
        SetEvent(watching);
        return true;
    }
};

TEST(RunBodyEnd, ClosingThePortLeavesNoLineErrorWaitPendingWhenTheRunBodyReturns) {
    ProbedPort port;
    ASSERT_TRUE(port.OpenAndWatch());
    ASSERT_GE(port.tap.WaitForLine("Waiting for data from comm connection."), 0);
    port.owner.Comm.ClosePort();
    EXPECT_EQ(port.probe->verdict(), Verdict::NothingPending);
}

TEST(RunBodyEnd, AThreadEndingOnItsOwnLeavesNoLineErrorWaitPendingWhenTheRunBodyReturns) {
    ProbedPort port;
    port.owner.Comm.SetReadInterval(-1);  // the first read gives nothing: a failure
    ASSERT_TRUE(port.OpenAndWatch());
    ASSERT_EQ(WaitForSingleObject(port.owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
    EXPECT_EQ(port.probe->verdict(), Verdict::NothingPending);
    port.owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(port.owner.Hangups, 1);
}

}  // namespace
