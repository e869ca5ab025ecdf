// TComm32 driven as its owner drives it: properties set, OpenPort, SendData,
// ClosePort on the owner's thread, and OnReceiveData fired there by the
// owner's message loop, which sleeps in MsgWaitForMultipleObjects and
// dispatches with PeekMessageA/DispatchMessageA.
#include <cstdio>

#include "common/BenchMain.h"
#include "common/Impl.h"
#include "component/Comm32.h"
#include "platform/Win32Internal.h"

namespace {

class Comm32Port : public bench::Port {
  public:
    explicit Comm32Port(std::unique_ptr<TComm32> comm) : comm_(std::move(comm)) {}

    bool send(const uint8_t* data, size_t size) override {
        // SendData takes a 16-bit length, so a larger block is refused whole: the cast would turn
        // 65536 into 0.
        return size <= 0xFFFF && comm_->SendData(data, static_cast<uint16_t>(size));
    }
    void close() override { comm_->ClosePort(); }

  private:
    std::unique_ptr<TComm32> comm_;
};

class Comm32Impl : public bench::Impl {
  public:
    // An auto-reset event, not signalled at first. The wait it ends also resets it, and a wake
    // that comes before the wait stays pending, so it is not lost.
    Comm32Impl() : wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Comm32Impl() override { CloseHandle(wake_); }

    std::string name() const override { return "comm32"; }
    bool hasReadInterval() const override { return true; }

    std::unique_ptr<bench::Port> open(const std::string& path, int readIntervalMs,
                                      bench::Receiver receiver) override {
        auto comm = std::make_unique<TComm32>(nullptr);
        comm->SetCommPort(path);
        comm->SetBaudRate(115200);
        comm->SetBits(8);
        comm->SetStopBits(1);
        comm->SetReadInterval(readIntervalMs);
        comm->SetOnReceiveData(
            [receiver = std::move(receiver)](TObject*, void* buffer, uint16_t length) {
                receiver(static_cast<const uint8_t*>(buffer), length);
            });
        // OpenPort can fail by returning false or by throwing; both end as a null port, and the
        // unique_ptr frees the component.
        try {
            if (!comm->OpenPort()) {
                std::fprintf(stderr, "OpenPort returned False\n");
                return nullptr;
            }
        } catch (const Exception& e) {
            std::fprintf(stderr, "OpenPort: %s\n", e.Message().c_str());
            return nullptr;
        }
        return std::make_unique<Comm32Port>(std::move(comm));
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + limit;
        for (;;) {
            MSG msg;
            // Checking after each message returns as soon as one of them has met the condition;
            // messages still queued are left for the next call.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
                if (done()) return true;
            }
            // Covers what the check above does not: an empty queue, with the condition met before
            // the call or by another thread that then called wake.
            if (done()) return true;
            // Rounded up, because truncation would make 0.4 ms left into 0 and report a timeout
            // before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            // The result is not needed: after a message, the event or the timeout, the loop drains
            // the queue, looks at the condition and works out the time left afresh.
            MsgWaitForMultipleObjects(1, &wake_, FALSE, static_cast<DWORD>(left.count()),
                                      QS_ALLINPUT);
        }
    }

    void wake() override { SetEvent(wake_); }

  private:
    HANDLE wake_;
};

}  // namespace

int main(int argc, char** argv) {
    Comm32Impl impl;
    return bench::BenchMain(argc, argv, impl);
}
