// The port monitor's watcher thread: inotify events and folder listings
// turned into posts of arrived and removed entries.
#include "component/PortMonitorWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "component/PortMonitor.h"

namespace {

// IN_MASK_ADD: a folder watched already (a parent met again while climbing)
// keeps its mask. Without it the kernel replaces the mask, and an event in
// that folder at that moment can be lost.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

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

// The names in a folder now; false when it cannot be listed (it has gone).
bool ListFolder(const std::string& path, std::set<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.insert(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

TPortWatchThread::TPortWatchThread(std::shared_ptr<TNotifyGate> gate,
                                   const std::vector<std::string>& folders)
    : TThread(true), FGate(std::move(gate)) {
    for (const std::string& folder : folders) {
        FFolders.push_back({WithoutTrailingSlash(folder), -1, {}});
    }
}

TPortWatchThread::~TPortWatchThread() {
    if (FInotify >= 0) ::close(FInotify);
    if (FStopFd >= 0) ::close(FStopFd);
    if (FStopEvent) CloseHandle(FStopEvent);
}

void TPortWatchThread::Adopt(int inotifyFd, int stopFd, HANDLE stopEvent) noexcept {
    FInotify = inotifyFd;
    FStopFd = stopFd;
    FStopEvent = stopEvent;
}

void TPortWatchThread::Stop() {
    SetEvent(FStopEvent);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FStopFd, &one, sizeof one);
}

bool TPortWatchThread::Stopping() const {
    return WaitForSingleObject(FStopEvent, 0) == WAIT_OBJECT_0;
}

bool TPortWatchThread::Arm(bool report) {
    for (Folder& folder : FFolders) {
        // A folder on the way made between the failed watch and the parent's
        // is in no watched folder's events: look again until the nearest
        // existing parent holds still.
        std::string waitedOn;
        while (folder.wd < 0) {
            const int wd = inotify_add_watch(FInotify, folder.path.c_str(), kFolderMask);
            if (wd >= 0) {
                folder.wd = wd;
                if (!Sync(folder, report)) return false;
                break;
            }
            const std::string parent = WatchNearestParent(folder.path);
            if (parent.empty() || parent == waitedOn) break;
            waitedOn = parent;
        }
    }
    return true;
}

std::string TPortWatchThread::WatchNearestParent(const std::string& path) {
    for (std::string parent = ParentOf(path);; parent = ParentOf(parent)) {
        const int wd = inotify_add_watch(FInotify, parent.c_str(), kFolderMask);
        if (wd >= 0) {
            FParentWatches[wd] = parent;
            return parent;
        }
        if (parent == "/" || parent == ".") return {};
    }
}

bool TPortWatchThread::Sync(Folder& folder, bool report) {
    std::set<std::string> now;
    // A folder that cannot be listed is going: its own events say so.
    if (!ListFolder(folder.path, now)) return true;
    for (auto known = folder.known.begin(); known != folder.known.end();) {
        if (now.count(*known)) {
            ++known;
            continue;
        }
        if (report && !Post(WM_PORTREMOVED, folder.path + "/" + *known)) return false;
        known = folder.known.erase(known);
    }
    for (const std::string& name : now) {
        if (!folder.known.insert(name).second) continue;
        if (report && !Post(WM_PORTARRIVED, folder.path + "/" + name)) return false;
    }
    return true;
}

bool TPortWatchThread::Forget(Folder& folder) {
    folder.wd = -1;
    while (!folder.known.empty()) {
        const std::string name = std::move(folder.known.extract(folder.known.begin()).value());
        if (!Post(WM_PORTREMOVED, folder.path + "/" + name)) return false;
    }
    return true;
}

void TPortWatchThread::Unwatch(int wd) {
    if (FParentWatches.count(wd)) return;
    for (const Folder& folder : FFolders) {
        if (folder.wd == wd) return;
    }
    inotify_rm_watch(FInotify, wd);  // its IN_IGNORED then finds no one
}

bool TPortWatchThread::Rescan() {
    for (Folder& folder : FFolders) {
        if (folder.wd < 0) continue;
        // The watch the name has now: none when the folder went, another one
        // when a folder was moved there; the events that said so were lost.
        const int now = inotify_add_watch(FInotify, folder.path.c_str(), kFolderMask);
        if (now != folder.wd) {
            const int old = folder.wd;
            if (!Forget(folder)) return false;
            Unwatch(old);
            if (now < 0) continue;
            folder.wd = now;
        }
        if (!Sync(folder, true)) return false;
    }
    return Arm(true);
}

void TPortWatchThread::Execute() {
    // Named so that a look from outside (ps, /proc, a test) can find it.
    pthread_setname_np(pthread_self(), "port-monitor");
    for (;;) {
        pollfd fds[2] = {{FStopFd, POLLIN, 0}, {FInotify, POLLIN, 0}};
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
        if (Stopping()) return false;
        const ssize_t n = ::read(FInotify, buffer, sizeof buffer);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) return true;
        bool rearm = false;
        bool overflow = false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (!HandleEvent(*event, rearm, overflow)) return false;
        }
        if (overflow) {
            if (!Rescan()) return false;
            continue;
        }
        bool missing = false;
        for (const Folder& folder : FFolders) missing |= folder.wd < 0;
        if (rearm && missing && !Arm(true)) return false;
    }
}

bool TPortWatchThread::HandleEvent(const inotify_event& event, bool& rearm, bool& overflow) {
    if (event.mask & IN_Q_OVERFLOW) {
        overflow = true;
        return true;
    }
    if (event.mask & IN_ISDIR && event.mask & (IN_CREATE | IN_MOVED_TO)) rearm = true;
    if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
        // A watched folder (or a parent waited on) went, or was moved away:
        // what it held is no longer under its name. Wait for it again.
        for (Folder& folder : FFolders) {
            if (folder.wd == event.wd && !Forget(folder)) return false;
        }
        FParentWatches.erase(event.wd);
        if (event.mask & IN_MOVE_SELF) Unwatch(event.wd);
        rearm = true;
        return true;
    }
    if (event.len == 0) return true;
    for (Folder& folder : FFolders) {
        if (folder.wd != event.wd) continue;
        const std::string name = event.name;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (folder.known.insert(name).second &&
                !Post(WM_PORTARRIVED, folder.path + "/" + name)) {
                return false;
            }
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (folder.known.erase(name) && !Post(WM_PORTREMOVED, folder.path + "/" + name)) {
                return false;
            }
        }
    }
    return true;
}

bool TPortWatchThread::Post(UINT message, const std::string& name) {
    if (Stopping()) return false;
    void* block = LocalAlloc(LPTR, name.size() + 1);
    if (!block) return true;  // this change is lost, the watcher goes on
    std::memcpy(block, name.data(), name.size());
    // The owner's queue full: wait for room (or the stop) rather than drop a
    // change. A closed gate (the monitor is gone) refuses the post.
    if (PostToOwner(*FGate, FStopEvent, message, static_cast<WPARAM>(name.size()),
                    reinterpret_cast<LPARAM>(block)) == TOwnerPost::Posted) {
        return true;
    }
    LocalFree(block);
    return false;
}
