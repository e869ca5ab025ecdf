// A folder watch: inotify events and folder listings turned into a queue of
// entries added and removed.
#include "platform/folders/FolderWatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/objects/ErrorTable.h"

namespace platform {
namespace {

// IN_MASK_ADD: a folder watched already (a parent met again while climbing)
// keeps its mask. Without it the kernel replaces the mask, and an event in
// that folder at that moment can be lost.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The names in a folder now; false when it cannot be listed (it has gone).
bool listFolder(const std::string& path, std::set<std::string>& names) {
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

std::shared_ptr<FolderWatch> FolderWatch::open(const std::vector<std::string>& folders) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        setLastErrorFromErrno();
        return nullptr;
    }
    std::shared_ptr<FolderWatch> watch;
    try {
        watch = std::make_shared<FolderWatch>(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard lock(watch->mu_);
    for (const std::string& folder : folders) {
        watch->folders_.push_back({withoutTrailingSlash(folder), -1, {}});
    }
    // What is there now has not arrived: listed, not reported.
    watch->armLocked(false);
    watch->ready_->resetFor(watch->weak_from_this());
    return watch;
}

FolderWatch::FolderWatch(int inotifyFd) : inotify_(inotifyFd) {}

FolderWatch::~FolderWatch() { ::close(inotify_); }

void FolderWatch::reportLocked(DWORD action, const std::string& folder, const std::string& name) {
    changes_.push_back({action, folder + "/" + name});
}

void FolderWatch::armLocked(bool report) {
    for (Folder& folder : folders_) {
        // A folder on the way made between the failed watch and the parent's
        // is in no watched folder's events: look again until the nearest
        // existing parent holds still.
        std::string waitedOn;
        while (folder.wd < 0) {
            const int wd = ::inotify_add_watch(inotify_, folder.path.c_str(), kFolderMask);
            if (wd >= 0) {
                folder.wd = wd;
                syncLocked(folder, report);
                break;
            }
            const std::string parent = watchNearestParentLocked(folder.path);
            if (parent.empty() || parent == waitedOn) break;
            waitedOn = parent;
        }
    }
}

std::string FolderWatch::watchNearestParentLocked(const std::string& path) {
    for (std::string parent = parentOf(path);; parent = parentOf(parent)) {
        const int wd = ::inotify_add_watch(inotify_, parent.c_str(), kFolderMask);
        if (wd >= 0) {
            parentWatches_[wd] = parent;
            return parent;
        }
        if (parent == "/" || parent == ".") return {};
    }
}

void FolderWatch::syncLocked(Folder& folder, bool report) {
    std::set<std::string> now;
    // A folder that cannot be listed is going: its own events say so.
    if (!listFolder(folder.path, now)) return;
    for (auto known = folder.known.begin(); known != folder.known.end();) {
        if (now.count(*known)) {
            ++known;
            continue;
        }
        if (report) reportLocked(FOLDER_ENTRY_REMOVED, folder.path, *known);
        known = folder.known.erase(known);
    }
    for (const std::string& name : now) {
        if (folder.known.insert(name).second && report) {
            reportLocked(FOLDER_ENTRY_ADDED, folder.path, name);
        }
    }
}

void FolderWatch::forgetLocked(Folder& folder) {
    folder.wd = -1;
    for (const std::string& name : folder.known) {
        reportLocked(FOLDER_ENTRY_REMOVED, folder.path, name);
    }
    folder.known.clear();
}

void FolderWatch::unwatchLocked(int wd) {
    if (parentWatches_.count(wd)) return;
    for (const Folder& folder : folders_) {
        if (folder.wd == wd) return;
    }
    ::inotify_rm_watch(inotify_, wd);  // its IN_IGNORED then finds no one
}

void FolderWatch::rescanLocked() {
    for (Folder& folder : folders_) {
        if (folder.wd < 0) continue;
        // The watch the name has now: none when the folder went, another one
        // when a folder was moved there; the events that said so were lost.
        const int now = ::inotify_add_watch(inotify_, folder.path.c_str(), kFolderMask);
        if (now != folder.wd) {
            const int old = folder.wd;
            forgetLocked(folder);
            unwatchLocked(old);
            if (now < 0) continue;
            folder.wd = now;
        }
        syncLocked(folder, true);
    }
    armLocked(true);
}

DWORD FolderWatch::readEventsLocked() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    // A batch at a time, and no more once a change is queued: what the
    // kernel still holds waits there for the next wait, and a reader that
    // falls behind makes the kernel's queue overflow, not this one grow.
    while (changes_.empty()) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n < 0) return errno == EAGAIN || errno == EINTR ? ERROR_SUCCESS : errnoToError(errno);
        if (n == 0) return ERROR_SUCCESS;
        bool rearm = false;
        bool overflow = false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            handleEventLocked(*event, rearm, overflow);
        }
        if (overflow) {
            rescanLocked();
            continue;
        }
        bool missing = false;
        for (const Folder& folder : folders_) missing |= folder.wd < 0;
        if (rearm && missing) armLocked(true);
    }
    return ERROR_SUCCESS;
}

void FolderWatch::handleEventLocked(const inotify_event& event, bool& rearm, bool& overflow) {
    if (event.mask & IN_Q_OVERFLOW) {
        overflow = true;
        return;
    }
    if (event.mask & IN_ISDIR && event.mask & (IN_CREATE | IN_MOVED_TO)) rearm = true;
    if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
        // A watched folder (or a parent waited on) went, or was moved away:
        // what it held is no longer under its name. Wait for it again.
        for (Folder& folder : folders_) {
            if (folder.wd == event.wd) forgetLocked(folder);
        }
        parentWatches_.erase(event.wd);
        if (event.mask & IN_MOVE_SELF) unwatchLocked(event.wd);
        rearm = true;
        return;
    }
    if (event.len == 0) return;
    for (Folder& folder : folders_) {
        if (folder.wd != event.wd) continue;
        const std::string name = event.name;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (folder.known.insert(name).second) {
                reportLocked(FOLDER_ENTRY_ADDED, folder.path, name);
            }
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (folder.known.erase(name)) reportLocked(FOLDER_ENTRY_REMOVED, folder.path, name);
        }
    }
}

// ---- handing changes out ----------------------------------------------------

DWORD FolderWatch::take(DWORD& action, char* path, size_t size) {
    std::lock_guard lock(mu_);
    if (changes_.empty()) {
        if (failed_) return failed_;
        ready_->resetFor(weak_from_this());
        return ERROR_NO_DATA;
    }
    const Change& next = changes_.front();
    if (next.path.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
    action = next.action;
    next.path.copy(path, next.path.size());
    path[next.path.size()] = '\0';
    changes_.pop_front();
    return ERROR_SUCCESS;
}

bool FolderWatch::beginPoll(const Waitable* event, PollTarget& watch) {
    std::lock_guard lock(mu_);
    if (event != ready_.get() || !changes_.empty() || failed_) return false;
    watch.fd = inotify_;
    watch.events = POLLIN;
    watch.due.reset();
    return true;
}

bool FolderWatch::pollStep(short revents, PollTarget&) {
    std::lock_guard lock(mu_);
    if (revents & (POLLERR | POLLNVAL)) {
        failed_ = ERROR_GEN_FAILURE;
    } else if (revents & POLLIN) {
        try {
            failed_ = readEventsLocked();
        } catch (const std::bad_alloc&) {
            failed_ = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (changes_.empty() && !failed_) return true;  // nothing yet: poll on
    ready_->set();
    return false;
}

}  // namespace platform
