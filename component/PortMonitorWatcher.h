// The port monitor's watcher thread: watches the folders with inotify and
// posts each change to the monitor's window through the monitor's notify
// gate. Internal to the component; not installed.
//
// What it reports is kept per folder: the entries the owner has been told of
// (or that were there at Open). An entry is reported as arrived only while
// it is not among them and as removed only while it is, so an entry seen
// twice (by the listing of a folder that has just appeared and by that
// folder's create event) is reported once. When the kernel's queue
// overflowed (changes were lost while the watcher waited for room in the
// owner's queue), every folder is looked at again and the difference
// reported. A folder that goes, or is moved away, has its entries reported
// as removed, and is waited for again under its name.
//
// Threads: Adopt and Arm(false) run on the owner's thread before Resume; from
// then on only the thread touches the watch tables. Stop may be called from
// any thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classlib/Threads.h"
#include "component/OwnerPost.h"
#include "platform/Win32Internal.h"

struct inotify_event;

class TPortWatchThread : public TThread {
  public:
    // Throws Exception when the thread cannot be created, std::bad_alloc when
    // memory runs out; nothing is held then.
    TPortWatchThread(std::shared_ptr<TNotifyGate> gate, const std::vector<std::string>& folders);
    ~TPortWatchThread() override;
    TPortWatchThread(const TPortWatchThread&) = delete;
    TPortWatchThread& operator=(const TPortWatchThread&) = delete;

    // Takes the inotify descriptor, the stop descriptor and the stop event,
    // closed with the thread. Cannot fail.
    void Adopt(int inotifyFd, int stopFd, HANDLE stopEvent) noexcept;
    // Watches every folder that exists (and lists it); the others through
    // their nearest existing parent. `report` says whether the entries of a
    // folder that becomes watched are reported as arrived (not at Open: what
    // is there then has not arrived). False when the monitor is stopping.
    bool Arm(bool report);
    void Stop();

  protected:
    void Execute() override;

  private:
    struct Folder {
        std::string path;
        int wd = -1;
        std::set<std::string> known;  // entries reported (or there at Open)
    };

    bool Stopping() const;
    // Watches the nearest existing parent of `path`; gives its name, or
    // nothing when none could be watched.
    std::string WatchNearestParent(const std::string& path);
    // Lists a watched folder and makes `known` match it, reporting the
    // difference when `report` is set.
    bool Sync(Folder& folder, bool report);
    // The folder no longer holds its entries under its name: each known one
    // is reported as removed, and the folder is waited for again.
    bool Forget(Folder& folder);
    // Removes the watch `wd` unless a folder or a parent still uses it.
    void Unwatch(int wd);
    // After an overflow: every folder looked at again.
    bool Rescan();
    bool HandleEvent(const inotify_event& event, bool& rearm, bool& overflow);
    // False when the monitor is stopping.
    bool HandleEvents();
    // False when the monitor is stopping or the window is gone.
    bool Post(UINT message, const std::string& name);

    std::shared_ptr<TNotifyGate> FGate;
    int FInotify = -1;
    int FStopFd = -1;
    HANDLE FStopEvent = nullptr;
    std::vector<Folder> FFolders;
    std::map<int, std::string> FParentWatches;  // wd -> folder waited on
};
