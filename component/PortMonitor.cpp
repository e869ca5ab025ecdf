// The port monitor: opens and closes its watcher thread (PortWatchThread)
// and turns what the watcher posts into events on the owner's thread.
#include "component/PortMonitor.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "classlib/Forms.h"
#include "component/BlockOwner.h"
#include "component/NotifyGate.h"
#include "component/PortMonitorHooks.h"
#include "component/PortMonitorState.h"
#include "component/PortWatchThread.h"

namespace {

// A handle held until it is handed over or its holder goes.
class HandleHolder {
  public:
    explicit HandleHolder(HANDLE handle) : FHandle(handle) {}
    ~HandleHolder() {
        if (FHandle) CloseHandle(FHandle);
    }
    HandleHolder(const HandleHolder&) = delete;
    HandleHolder& operator=(const HandleHolder&) = delete;
    HANDLE Get() const { return FHandle; }
    HANDLE Release() { return std::exchange(FHandle, nullptr); }

  private:
    HANDLE FHandle;
};

// The watcher: the thread object with the folder watch and the stop event
// handed to it only once it exists, so that a failure on the way leaves
// nothing behind.
std::unique_ptr<TPortWatchThread> MakeWatcher(const std::shared_ptr<TNotifyGate>& gate,
                                              const std::vector<std::string>& folders) {
    std::unique_ptr<TPortWatchThread> thread;
    try {
        std::vector<LPCSTR> names;
        for (const std::string& folder : folders) names.push_back(folder.c_str());
        // Every folder that exists is watched from here on.
        HandleHolder watch(CreateFolderWatchA(names.data(), static_cast<DWORD>(names.size())));
        if (!watch.Get()) return nullptr;
        HandleHolder stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!stopEvent.Get()) return nullptr;
        thread = std::make_unique<TPortWatchThread>(gate);
        thread->Adopt(watch.Release(), stopEvent.Release());
    } catch (const std::exception&) {
        // No thread or no memory; the watcher (never started) and everything
        // it was given go with `thread` and the holders above.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return thread;
}

}  // namespace

std::atomic<DWORD>& comm32_internal::PortMonitorStopWaitMs() {
    static std::atomic<DWORD> limit{5000};
    return limit;
}

TPortMonitor::TPortMonitor(TComponent* AOwner)
    : TComponent(AOwner), FState(std::make_unique<TState>()) {
    if (!(ComponentState() & csDesigning)) {
        FState->FNotifyWindow = AllocateHWnd([this](TMessage& Message) { NotifyWndProc(Message); });
    }
    FState->FNotifyGate = std::make_shared<TNotifyGate>(FState->FNotifyWindow);
}

TPortMonitor::~TPortMonitor() {
    Close();
    // A watcher left behind after its stop limit may still post: from here
    // on its posts are refused to it, and it frees what it meant to send.
    // Every post that got through before is in the queue for the sweep.
    FState->FNotifyGate->Close();
    if (FState->FNotifyWindow) {
        // As TComm32 does: changes never dispatched are freed, not delivered.
        MSG msg;
        while (PeekMessageA(&msg, FState->FNotifyWindow, 0, 0, PM_REMOVE)) {
            if ((msg.message == WM_PORTARRIVED || msg.message == WM_PORTREMOVED) && msg.lParam) {
                LocalFree(reinterpret_cast<HLOCAL>(msg.lParam));
            }
        }
        DeallocateHWnd(FState->FNotifyWindow);
        FState->FNotifyWindow = nullptr;
    }
}

bool TPortMonitor::Active() const { return FState->FThread != nullptr; }

const std::vector<std::string>& TPortMonitor::Folders() const { return FState->FFolders; }

void TPortMonitor::SetFolders(std::vector<std::string> value) {
    FState->FFolders = std::move(value);
}

TPortEvent TPortMonitor::OnPortArrived() const { return FState->FOnPortArrived; }

void TPortMonitor::SetOnPortArrived(TPortEvent value) { FState->FOnPortArrived = std::move(value); }

TPortEvent TPortMonitor::OnPortRemoved() const { return FState->FOnPortRemoved; }

void TPortMonitor::SetOnPortRemoved(TPortEvent value) { FState->FOnPortRemoved = std::move(value); }

bool TPortMonitor::Open() {
    if (FState->FThread) return true;
    if (!FState->FNotifyWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::unique_ptr<TPortWatchThread> thread = MakeWatcher(FState->FNotifyGate, FState->FFolders);
    if (!thread) return false;
    thread->Resume();
    FState->FThread = std::move(thread);
    return true;
}

void TPortMonitor::Close() {
    if (!FState->FThread) return;
    std::unique_ptr<TPortWatchThread> thread = std::move(FState->FThread);
    thread->Stop();
    // A watcher that does not end in time is handed to the reaper.
    if (WaitForSingleObject(thread->Handle(), comm32_internal::PortMonitorStopWaitMs().load()) !=
        WAIT_OBJECT_0) {
        TThread::ReleaseWhenEnded(thread.release(), {});
    }
}

void TPortMonitor::NotifyWndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_PORTARRIVED:
        case WM_PORTREMOVED: {
            void* block = reinterpret_cast<void*>(Message.LParam);
            BlockOwner owner(block);
            const std::string name(static_cast<const char*>(block),
                                   static_cast<size_t>(Message.WParam));
            if (Message.Msg == WM_PORTARRIVED) {
                DoPortArrived(name);
            } else {
                DoPortRemoved(name);
            }
            Message.Result = 0;
            break;
        }
        default:
            Message.Result =
                DefWindowProcA(FState->FNotifyWindow, Message.Msg, Message.WParam, Message.LParam);
            break;
    }
}

void TPortMonitor::DoPortArrived(const std::string& Name) {
    if (FState->FOnPortArrived) FState->FOnPortArrived(this, Name);
}

void TPortMonitor::DoPortRemoved(const std::string& Name) {
    if (FState->FOnPortRemoved) FState->FOnPortRemoved(this, Name);
}
