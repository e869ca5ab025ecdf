// The port monitor: opens and closes its watcher thread (PortMonitorWatcher)
// and turns what the watcher posts into events on the owner's thread.
#include "component/PortMonitor.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "classlib/Forms.h"
#include "component/BlockOwner.h"
#include "component/OwnerPost.h"
#include "component/PortMonitorHooks.h"
#include "component/PortMonitorWatcher.h"

namespace {

// A descriptor, or an event, held until it is handed over or its holder goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : FFd(fd) {}
    ~Descriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

  private:
    int FFd;
};

class EventHandle {
  public:
    explicit EventHandle(HANDLE event) : FEvent(event) {}
    ~EventHandle() {
        if (FEvent) CloseHandle(FEvent);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    HANDLE Get() const { return FEvent; }
    HANDLE Release() { return std::exchange(FEvent, nullptr); }

  private:
    HANDLE FEvent;
};

std::unique_ptr<TPortWatchThread> Refused(int errnoValue) {
    SetLastError(errnoValue == EMFILE || errnoValue == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                              : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The watcher: the thread object with the descriptors and the stop event
// handed to it only once it exists, so that a failure on the way leaves
// nothing behind.
std::unique_ptr<TPortWatchThread> MakeWatcher(const std::shared_ptr<TNotifyGate>& gate,
                                              const std::vector<std::string>& folders) {
    Descriptor inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.Get() < 0) return Refused(errno);
    Descriptor stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (stop.Get() < 0) return Refused(errno);
    EventHandle stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent.Get()) return nullptr;
    std::unique_ptr<TPortWatchThread> thread;
    try {
        thread = std::make_unique<TPortWatchThread>(gate, folders);
        // What is there at Open has not arrived: listed, not reported.
        thread->Adopt(inotify.Release(), stop.Release(), stopEvent.Release());
        thread->Arm(false);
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

TPortMonitor::TPortMonitor(TComponent* AOwner) : TComponent(AOwner) {
    if (!(ComponentState() & csDesigning)) {
        FNotifyWindow = AllocateHWnd([this](TMessage& Message) { NotifyWndProc(Message); });
    }
    FNotifyGate = std::make_shared<TNotifyGate>(FNotifyWindow);
}

TPortMonitor::~TPortMonitor() {
    Close();
    // A watcher left behind after its stop limit may still post: from here
    // on its posts are refused to it, and it frees what it meant to send.
    // Every post that got through before is in the queue for the sweep.
    FNotifyGate->Close();
    if (FNotifyWindow) {
        // As TComm32 does: changes never dispatched are freed, not delivered.
        MSG msg;
        while (PeekMessageA(&msg, FNotifyWindow, 0, 0, PM_REMOVE)) {
            if ((msg.message == WM_PORTARRIVED || msg.message == WM_PORTREMOVED) && msg.lParam) {
                LocalFree(reinterpret_cast<HLOCAL>(msg.lParam));
            }
        }
        DeallocateHWnd(FNotifyWindow);
        FNotifyWindow = nullptr;
    }
}

bool TPortMonitor::Open() {
    if (FThread) return true;
    if (!FNotifyWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::unique_ptr<TPortWatchThread> thread = MakeWatcher(FNotifyGate, FFolders);
    if (!thread) return false;
    thread->Resume();
    FThread = std::move(thread);
    return true;
}

void TPortMonitor::Close() {
    if (!FThread) return;
    std::unique_ptr<TPortWatchThread> thread = std::move(FThread);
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
                DefWindowProcA(FNotifyWindow, Message.Msg, Message.WParam, Message.LParam);
            break;
    }
}

void TPortMonitor::DoPortArrived(const std::string& Name) {
    if (FOnPortArrived) FOnPortArrived(this, Name);
}

void TPortMonitor::DoPortRemoved(const std::string& Name) {
    if (FOnPortRemoved) FOnPortRemoved(this, Name);
}
