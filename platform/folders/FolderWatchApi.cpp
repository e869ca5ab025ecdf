// The folder-watch functions: each checks its handles and pointers, then
// hands the call to the watch behind the handle.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/folders/FolderWatch.h"

using namespace platform;

// Makes folder watches and hands out their changes to callers. Creation copies the names into
// strings, rejecting a null one, and registers the opened watch as a handle. Waiting loops over
// three steps: look at the stop event, try to take a queued change, then sleep until either event
// is set or the time runs out.
HANDLE CreateFolderWatchA(const LPCSTR* folders, DWORD count) {
    if (count > 0 && !folders) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::vector<std::string> paths;
        for (DWORD i = 0; i < count; ++i) {
            if (!folders[i]) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            paths.emplace_back(folders[i]);
        }
        std::shared_ptr<FolderWatch> watch = FolderWatch::open(paths);
        if (!watch) return nullptr;
        return registerHandle(std::move(watch));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

DWORD WaitFolderChangeA(HANDLE watch, HANDLE stopEvent, DWORD milliseconds, LPDWORD action,
                        LPSTR path, DWORD size) {
    auto found = lookupAs<FolderWatch>(watch, Kind::FolderWatch);
    if (!found) return WAIT_FAILED;
    auto stop = lookupEvent(stopEvent);
    if (!stop) return WAIT_FAILED;
    if (!action || !path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Looked at before the queue, so a steady stream of changes cannot hold off a stop.
        if (waitAny({stop.get()}, 0, nullptr) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        const DWORD taken = found->take(*action, path, size);
        if (taken == ERROR_SUCCESS) return WAIT_OBJECT_0 + 1;
        // A path buffer that is too small also ends here; the change stays queued for another
        // call.
        if (taken != ERROR_NO_DATA) {
            SetLastError(taken);
            return WAIT_FAILED;
        }
        DWORD limit = milliseconds;
        if (milliseconds != INFINITE) {
            // Rounded up: a limit that has not passed is never waited as 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // Once the deadline has passed the rest is negative: -3 ms would become 4294967293 as
            // a DWORD, hence the floor of 0.
            limit = static_cast<DWORD>(std::max<int64_t>(left.count(), 0));
        }
        const DWORD woken = waitAny({stop.get(), found->ready()}, limit, nullptr);
        // A wake by the ready event only leads to another take, since another thread may have
        // emptied the queue first.
        if (woken != WAIT_OBJECT_0 + 1) return woken;
    }
}
