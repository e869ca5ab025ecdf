// TPortMonitor: tells its owner when a device path appears or vanishes, so
// that a program can wait for a serial adapter to be plugged in (or back in)
// instead of looking for it again and again.
//
// How it learns: the platform's folder watch (CreateFolderWatchA, inotify
// underneath) on a list of folders (by default /dev, where the kernel creates
// device nodes, and /dev/serial/by-id, where udev makes the stable names of
// USB adapters). Nothing polls: a watcher thread sleeps in the folder watch's
// wait (poll() on the inotify descriptor) until a change comes or the monitor
// stops it, so an idle monitor costs no wake-up. A folder that does not exist
// yet (by-id exists only while an adapter is plugged in) is waited for
// through its nearest existing parent; when it appears, its entries are
// reported as arrived, since they may have been made before the watch was in
// place.
//
// What it reports: the full path of an entry (folder + "/" + name) created
// in or moved into a watched folder (OnPortArrived), and of one deleted from
// or moved out of it (OnPortRemoved). Every kind of entry is reported (device
// nodes, links, plain files); the owner picks the names it cares about. Each
// arrival and each removal is reported once. A watched folder that goes or
// is moved away has its entries reported as removed and is waited for again
// under its name. Changes the kernel could not queue for the watcher (while
// it waited for room in a full owner's queue) are found by looking at every
// folder again, and the difference is reported.
//
// Threads: events fire on the thread that created the monitor (the owner's
// thread), and only while it dispatches its messages: the watcher thread
// posts to a hidden window of that thread, as TComm32's threads do, in the
// order the kernel reported the changes. If the owner's queue is full the
// watcher waits for room (or the stop) instead of dropping a change. Every
// method runs on the owner's thread.
//
// Lifetime: Open starts watching (every folder that exists is watched when
// Open returns, so a change made after that is never missed); Close stops the
// watcher and waits up to 5000 ms for it; destroying the monitor closes it.
// Changes posted but not yet dispatched when the monitor goes are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Classes.h"
#include "platform/Export.h"
#include "platform/Win32.h"

using TPortEvent = std::function<void(TObject* Sender, const std::string& Name)>;

constexpr UINT WM_PORTARRIVED = WM_USER + 10;  // to the monitor's window
constexpr UINT WM_PORTREMOVED = WM_USER + 11;  // to the monitor's window

struct TMessage;

class COMM32_API TPortMonitor : public TComponent {
  public:
    explicit TPortMonitor(TComponent* AOwner);
    ~TPortMonitor() override;

    // Starts watching. False (with the reason in GetLastError) when the
    // folder watch or the watcher thread cannot be had, and then nothing is left behind;
    // true at once when already open.
    bool Open();
    void Close();
    bool Active() const;

    // The folders to watch; read by Open. Tests point it at a scratch folder.
    const std::vector<std::string>& Folders() const;
    void SetFolders(std::vector<std::string> value);

    TPortEvent OnPortArrived() const;
    void SetOnPortArrived(TPortEvent value);
    TPortEvent OnPortRemoved() const;
    void SetOnPortRemoved(TPortEvent value);

    static std::vector<std::string> DefaultFolders() { return {"/dev", "/dev/serial/by-id"}; }

  private:
    COMM32_LOCAL void NotifyWndProc(TMessage& Message);
    COMM32_LOCAL void DoPortArrived(const std::string& Name);
    COMM32_LOCAL void DoPortRemoved(const std::string& Name);

    // Everything the monitor holds, behind one pointer, as TComm32 does: a
    // field added there leaves this class's size and layout as programs
    // built against this header have them (PortMonitorState.h).
    struct TState;
    std::unique_ptr<TState> FState;
};
