/*
 * Prints the difference between successive device listings. The monitor's handlers only raise a
 * flag; the loop sleeps in poll, dispatches the thread's queue, and lists again when the flag is
 * up.
 */
#include "app/ports/PortWatch.h"

#include <poll.h>

#include <cerrno>
#include <iostream>
#include <set>

#include "app/loop/DispatchQueue.h"
#include "app/loop/SignalDescriptor.h"
#include "component/PortMonitor.h"
#include "platform/Win32.h"

namespace {

std::set<std::string> PathsOf(const std::vector<TPortInfo>& ports) {
    std::set<std::string> paths;
    for (const TPortInfo& port : ports) paths.insert(port.Path);
    return paths;
}

}  // namespace

int WatchPorts(const TPortListRoots& roots) {
    const SignalDescriptor signals;
    if (signals.Fd() < 0) return 1;

    bool changed = false;
    TPortMonitor monitor(nullptr);
    monitor.SetFolders({roots.DevDir, roots.ByIdDir});
    monitor.SetOnPortArrived([&](TObject*, const std::string&) { changed = true; });
    monitor.SetOnPortRemoved([&](TObject*, const std::string&) { changed = true; });
    if (!monitor.Open()) {
        std::cerr << "commtest: cannot watch " << roots.DevDir << '\n';
        return 1;
    }
    // Taken after the monitor opens, so that no change falls between the first list and the start
    // of watching.
    std::set<std::string> known = PathsOf(ListSerialPorts(roots));
    std::cerr << "commtest: watching for serial devices; Ctrl-C ends" << std::endl;

    const int wakeup = GetQueueWakeupFd();
    for (;;) {
        pollfd fds[2] = {{signals.Fd(), POLLIN, 0}, {wakeup, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        DispatchThreadQueue();
        if (!changed) continue;
        changed = false;
        const std::set<std::string> now = PathsOf(ListSerialPorts(roots));
        // Two set differences: with known {A, B} and now {B, C}, A is removed and C arrived. A
        // device that left and came back between two listings prints nothing.
        for (const std::string& path : known) {
            if (!now.count(path)) std::cout << "removed " << path << '\n';
        }
        for (const std::string& path : now) {
            if (!known.count(path)) std::cout << "arrived " << path << '\n';
        }
        // Lines reach a pipe at once, not when the buffer fills.
        std::cout.flush();
        known = now;
    }
    return 0;
}
