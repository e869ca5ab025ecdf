// TPortMonitor's private state, behind the one pointer its public class
// keeps: a field added here leaves the class's size and layout, and with them
// every program built against the installed header, as they are. Not
// installed. Touched on the owner's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/NotifyGate.h"
#include "component/PortMonitor.h"
#include "component/PortWatchThread.h"

struct COMM32_LOCAL TPortMonitor::TState {
    std::vector<std::string> FFolders = DefaultFolders();
    TPortEvent FOnPortArrived;
    TPortEvent FOnPortRemoved;
    HWND FNotifyWindow = nullptr;
    // Every post of the watcher goes through it; closed by the destructor
    // before the window goes, so that a watcher left behind posts nothing
    // after the last sweep.
    std::shared_ptr<TNotifyGate> FNotifyGate;
    std::unique_ptr<TPortWatchThread> FThread;
};
