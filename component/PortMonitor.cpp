// The port monitor: an inotify watcher thread that posts each change of the
// watched folders to the monitor's hidden window on the owner's thread.
#include "component/PortMonitor.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "component/BlockOwner.h"

namespace {

// IN_MASK_ADD: a folder watched already (a parent met again while climbing)
// keeps its mask. Without it the kernel replaces the mask, and an event in
// that folder at that moment can be lost.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
constexpr DWORD kStopLimitMs = 5000;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : FFd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return FFd; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }

  private:
    int FFd;
};

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// The watcher. Owns the inotify descriptor, the stop descriptor and the stop
// event; its watch tables are filled by Arm on the owner's thread before the
// thread starts and touched only by the thread afterwards.
class TPortWatchThread : public TThread {
  public:
    TPortWatchThread(HWND window, const std::vector<std::string>& folders, int inotifyFd,
                     int stopFd, HANDLE stopEvent)
        : TThread(true),
          FNotifyWindow(window),
          FInotify(inotifyFd),
          FStopFd(stopFd),
          FStopEvent(stopEvent) {
        for (const std::string& folder : folders) {
            FFolders.push_back({WithoutTrailingSlash(folder), -1});
        }
    }
    ~TPortWatchThread() override { CloseHandle(FStopEvent); }

    // Watches every folder that exists; the others through their nearest
    // existing parent. `report` says whether the entries of a folder that
    // becomes watched are reported as arrived (not at the start: what is
    // there at Open has not arrived).
    void Arm(bool report);
    void Stop() {
        SetEvent(FStopEvent);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FStopFd.Get(), &one, sizeof one);
    }

  protected:
    void Execute() override;

  private:
    struct Folder {
        std::string path;
        int wd;
    };

    // Watches the nearest existing parent of `path`; gives its name, or
    // nothing when none could be watched.
    std::string WatchNearestParent(const std::string& path);
    // Posts every entry of a folder that has just become watched as arrived.
    void ReportEntries(const std::string& path);
    // False when the stop came first or the window is gone.
    bool Post(UINT message, const std::string& name);
    // False when the monitor is stopping.
    bool HandleEvents();

    HWND FNotifyWindow;
    Descriptor FInotify;
    Descriptor FStopFd;
    HANDLE FStopEvent;
    std::vector<Folder> FFolders;
    std::map<int, std::string> FParentWatches;  // wd -> folder waited on
};

void TPortWatchThread::Arm(bool report) {
    for (Folder& folder : FFolders) {
        // A folder on the way made between the failed watch and the parent's
        // is in no watched folder's events: look again until the nearest
        // existing parent holds still.
        std::string waitedOn;
        while (folder.wd < 0) {
            const int wd = inotify_add_watch(FInotify.Get(), folder.path.c_str(), kFolderMask);
            if (wd >= 0) {
                folder.wd = wd;
                if (report) ReportEntries(folder.path);
                break;
            }
            const std::string parent = WatchNearestParent(folder.path);
            if (parent.empty() || parent == waitedOn) break;
            waitedOn = parent;
        }
    }
}

std::string TPortWatchThread::WatchNearestParent(const std::string& path) {
    for (std::string parent = ParentOf(path);; parent = ParentOf(parent)) {
        const int wd = inotify_add_watch(FInotify.Get(), parent.c_str(), kFolderMask);
        if (wd >= 0) {
            FParentWatches[wd] = parent;
            return parent;
        }
        if (parent == "/" || parent == ".") return {};
    }
}

void TPortWatchThread::ReportEntries(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!Post(WM_PORTARRIVED, path + "/" + entry->d_name)) break;
    }
    ::closedir(dir);
}

void TPortWatchThread::Execute() {
    // Named so that a look from outside (ps, /proc, a test) can find it.
    pthread_setname_np(pthread_self(), "port-monitor");
    for (;;) {
        pollfd fds[2] = {{FStopFd.Get(), POLLIN, 0}, {FInotify.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents && !HandleEvents()) return;
    }
}

bool TPortWatchThread::HandleEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(FInotify.Get(), buffer, sizeof buffer);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return true;
        bool rearm = false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                rearm = true;
                continue;
            }
            if (event->mask & IN_ISDIR && event->mask & (IN_CREATE | IN_MOVED_TO)) rearm = true;
            if (event->mask & IN_IGNORED) {
                // A watched folder went (or its parent did): wait for it again.
                for (Folder& folder : FFolders) {
                    if (folder.wd == event->wd) folder.wd = -1;
                }
                FParentWatches.erase(event->wd);
                rearm = true;
                continue;
            }
            if (event->len == 0) continue;
            for (const Folder& folder : FFolders) {
                if (folder.wd != event->wd) continue;
                const std::string name = folder.path + "/" + event->name;
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (!Post(WM_PORTARRIVED, name)) return false;
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    if (!Post(WM_PORTREMOVED, name)) return false;
                }
            }
        }
        bool missing = false;
        for (const Folder& folder : FFolders) missing |= folder.wd < 0;
        if (rearm && missing) Arm(true);
    }
}

bool TPortWatchThread::Post(UINT message, const std::string& name) {
    void* block = LocalAlloc(LPTR, name.size() + 1);
    if (!block) return true;  // this change is lost, the watcher goes on
    std::memcpy(block, name.data(), name.size());
    for (;;) {
        if (PostMessageA(FNotifyWindow, message, static_cast<WPARAM>(name.size()),
                         reinterpret_cast<LPARAM>(block))) {
            return true;
        }
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) break;
        // The owner's queue is full: wait for room rather than drop a change.
        if (WaitForWindowQueueRoom(FNotifyWindow, FStopEvent, INFINITE) != WAIT_OBJECT_0 + 1) {
            break;
        }
    }
    LocalFree(block);
    return false;
}

TPortMonitor::TPortMonitor(TComponent* AOwner) : TComponent(AOwner) {
    if (!(ComponentState() & csDesigning)) {
        FNotifyWindow = AllocateHWnd([this](TMessage& Message) { NotifyWndProc(Message); });
    }
}

TPortMonitor::~TPortMonitor() {
    Close();
    if (FNotifyWindow) {
        // As TComm32 does: changes never dispatched are freed, before and
        // after the window goes (a post after that fails and frees its own).
        auto freeUndelivered = [window = FNotifyWindow] {
            MSG msg;
            while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
                if ((msg.message == WM_PORTARRIVED || msg.message == WM_PORTREMOVED) &&
                    msg.lParam) {
                    LocalFree(reinterpret_cast<HLOCAL>(msg.lParam));
                }
            }
        };
        freeUndelivered();
        DeallocateHWnd(FNotifyWindow);
        freeUndelivered();
        FNotifyWindow = nullptr;
    }
}

bool TPortMonitor::Open() {
    if (FThread) return true;
    if (!FNotifyWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Descriptor inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    Descriptor stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (inotify.Get() < 0 || stop.Get() < 0) {
        SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                        : ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    HANDLE stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) return false;
    std::unique_ptr<TPortWatchThread> thread;
    try {
        thread = std::make_unique<TPortWatchThread>(FNotifyWindow, FFolders, inotify.Release(),
                                                    stop.Release(), stopEvent);
    } catch (const Exception&) {
        CloseHandle(stopEvent);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    thread->Arm(false);
    thread->Resume();
    FThread = std::move(thread);
    return true;
}

void TPortMonitor::Close() {
    if (!FThread) return;
    std::unique_ptr<TPortWatchThread> thread = std::move(FThread);
    thread->Stop();
    // A watcher that does not end in time is handed to the reaper.
    if (WaitForSingleObject(thread->Handle(), kStopLimitMs) != WAIT_OBJECT_0) {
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
