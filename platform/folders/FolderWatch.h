// A folder watch made by CreateFolderWatchA: the entries that arrive in, or
// go from, a list of folders, as the kernel reports them (inotify), turned
// into a queue of changes that WaitFolderChangeA hands out one at a time.
//
// What is reported is kept per folder: the entries handed out (or there when
// the watch was made). An entry is reported as added only while it is not
// among them and as removed only while it is, so an entry seen twice (by the
// listing of a folder that has just appeared and by that folder's create
// event) is reported once. A folder that does not exist yet is waited for
// through its nearest existing parent; when it appears, it is watched and
// listed, and its entries are reported as added. A folder that goes, or is
// moved away, has its entries reported as removed and is waited for again
// under its name. When the kernel's queue overflowed (no one read it for a
// while), every folder is looked at again and the difference reported.
//
// Contract: every call may come from any thread; one lock (mu_) orders all
// state, and is taken with waitLock() released (the ready event is set and
// reset under it, which takes waitLock()). Nothing polls: the kernel's queue
// is read only by a thread that waits for the ready event while no change is
// queued, in poll() on the inotify descriptor (PollingWait.h). The descriptor
// is closed when the last holder lets go (the handle, a wait, a polling wait).
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/PollingWait.h"
#include "platform/sync/Waitable.h"

struct inotify_event;

namespace platform {

class FolderWatch final : public KernelObject, public PollSource {
  public:
    // Watches every folder that exists now (its entries are there, not
    // added) and waits for the others; null with the last error set when
    // the kernel's watch cannot be had.
    static std::shared_ptr<FolderWatch> open(const std::vector<std::string>& folders);
    explicit FolderWatch(int inotifyFd);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    Kind kind() const override { return Kind::FolderWatch; }
    PollSource* asPollSource() override { return this; }

    // Set while a change is queued (or the watch has failed).
    Waitable* ready() { return ready_.get(); }
    // The next change into `action` and `path` (of `size` bytes): ERROR_SUCCESS
    // and the change taken; ERROR_NO_DATA when none is queued (the ready event
    // is then reset, for the next wait to read the kernel's queue); the code
    // of a failure of the watch; ERROR_INSUFFICIENT_BUFFER, the change kept.
    DWORD take(DWORD& action, char* path, size_t size);

    // PollSource: a wait for the ready event reads the kernel's queue.
    bool beginPoll(const Waitable* event, PollTarget& watch) override;
    bool pollStep(short revents, PollTarget& watch) override;
    void endPoll(const PollTarget&) override {}

  private:
    struct Folder {
        std::string path;
        int wd = -1;
        std::set<std::string> known;  // entries reported (or there at the start)
    };
    struct Change {
        DWORD action;
        std::string path;
    };

    // Watches every folder that exists (and lists it); the others through
    // their nearest existing parent. `report`: the entries of a folder that
    // becomes watched are reported as added (not at the start: what is there
    // then has not arrived).
    void armLocked(bool report);
    // Watches the nearest existing parent of `path`; gives its name, or
    // nothing when none could be watched.
    std::string watchNearestParentLocked(const std::string& path);
    // Lists a watched folder and makes `known` match it, reporting the
    // difference when `report` is set.
    void syncLocked(Folder& folder, bool report);
    // The folder no longer holds its entries under its name: each known one
    // is reported as removed, and the folder is waited for again.
    void forgetLocked(Folder& folder);
    // Removes the watch `wd` unless a folder or a parent still uses it.
    void unwatchLocked(int wd);
    // After an overflow: every folder looked at again.
    void rescanLocked();
    // Reads the kernel's queue until a change is queued or nothing is left;
    // 0 or the failure's code.
    DWORD readEventsLocked();
    void handleEventLocked(const inotify_event& event, bool& rearm, bool& overflow);
    void reportLocked(DWORD action, const std::string& folder, const std::string& name);

    std::mutex mu_;
    const int inotify_;
    std::vector<Folder> folders_;
    std::map<int, std::string> parentWatches_;  // wd -> folder waited on
    std::deque<Change> changes_;
    DWORD failed_ = 0;  // non-zero once the kernel's queue could not be read
    std::shared_ptr<Event> ready_ = std::make_shared<Event>(true, false);
};

}  // namespace platform
