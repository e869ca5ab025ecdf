// Kernel objects behind HANDLE and HWND values, and the process's handle table.
//
// Handle values come from a 64-bit counter and are never reused, so a stale
// copy of a closed handle can never reach a newer object. Lookups return a
// shared_ptr: an object stays alive while any call is using it, even if its
// handle is closed meanwhile.
#pragma once

#include <memory>

#include "platform/Win32Internal.h"

namespace platform {

enum class Kind { Event, Thread, Device, Window, FolderWatch };

class Waitable;
class PollSource;

class KernelObject : public std::enable_shared_from_this<KernelObject> {
  public:
    virtual ~KernelObject() = default;
    virtual Kind kind() const = 0;
    // The object as something a thread can wait on (events, threads), or null.
    // A virtual call instead of a cross-cast: waits resolve every handle so.
    virtual Waitable* asWaitable() { return nullptr; }
    // The object as something whose descriptor a waiting thread can poll itself
    // (PollingWait.h), or null.
    virtual PollSource* asPollSource() { return nullptr; }
    // Called once when the object's handle is closed (CloseHandle or
    // DestroyWindow), outside every lock of the handle table.
    virtual void onClose() {}
};

// Registers the object and returns its new, never-used-before handle value.
HANDLE registerHandle(std::shared_ptr<KernelObject> object);

// The live object behind a handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

// The live object behind a handle when it has the wanted kind; otherwise null
// with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookupAs(HANDLE handle, Kind kind) {
    auto object = lookupHandle(handle);
    if (!object || object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Removes the handle and returns its object (null with ERROR_INVALID_HANDLE
// when the handle is not live). The caller runs onClose().
std::shared_ptr<KernelObject> unregisterHandle(HANDLE handle);

size_t liveHandleCount();

}  // namespace platform
