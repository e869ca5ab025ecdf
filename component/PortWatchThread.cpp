// The port monitor's watcher thread: the folder watch's changes turned into
// posts of arrived and removed entries.
#include "component/PortWatchThread.h"

#include <pthread.h>

#include <cstring>

#include "component/PortMonitor.h"

TPortWatchThread::TPortWatchThread(std::shared_ptr<TNotifyGate> gate)
    : TThread(true), FGate(std::move(gate)) {}

TPortWatchThread::~TPortWatchThread() {
    if (FWatch) CloseHandle(FWatch);
    if (FStopEvent) CloseHandle(FStopEvent);
}

void TPortWatchThread::Adopt(HANDLE watch, HANDLE stopEvent) noexcept {
    FWatch = watch;
    FStopEvent = stopEvent;
}

void TPortWatchThread::Stop() { SetEvent(FStopEvent); }

bool TPortWatchThread::Stopping() const {
    return WaitForSingleObject(FStopEvent, 0) == WAIT_OBJECT_0;
}

void TPortWatchThread::Execute() {
    // Named so that a look from outside (ps, /proc, a test) can find it.
    pthread_setname_np(pthread_self(), "port-monitor");
    char path[FOLDER_CHANGE_PATH_MAX];
    for (;;) {
        DWORD action = 0;
        // Ends at the stop, or when the watch fails: nothing more can come.
        if (WaitFolderChangeA(FWatch, FStopEvent, INFINITE, &action, path, sizeof path) !=
            WAIT_OBJECT_0 + 1) {
            return;
        }
        const UINT message = action == FOLDER_ENTRY_ADDED ? WM_PORTARRIVED : WM_PORTREMOVED;
        if (!Post(message, path, std::strlen(path))) return;
    }
}

bool TPortWatchThread::Post(UINT message, const char* name, size_t length) {
    if (Stopping()) return false;
    void* block = LocalAlloc(LPTR, length + 1);
    if (!block) return true;  // this change is lost, the watcher goes on
    std::memcpy(block, name, length);
    // The owner's queue full: wait for room (or the stop) rather than drop a
    // change. A closed gate (the monitor is gone) refuses the post.
    if (PostToOwner(*FGate, FStopEvent, message, static_cast<WPARAM>(length),
                    reinterpret_cast<LPARAM>(block)) == TOwnerPost::Posted) {
        return true;
    }
    LocalFree(block);
    return false;
}
