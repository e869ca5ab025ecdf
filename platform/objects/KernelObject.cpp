// The process's handle table. Read-mostly: every call on a handle looks it
// up, few calls make or close one, so lookups share the lock.
#include "platform/objects/KernelObject.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Table {
    std::shared_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Starts well above the small values that callers use as "none" and steps
    // by 4, as handle values usually do; 64 bits never wrap in a process's life.
    uint64_t next = 0x1000;
};

Table& table() {
    static Table* t = new Table;  // outlives every static destructor that may close a handle
    return *t;
}

}  // namespace

HANDLE registerHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    uintptr_t value = static_cast<uintptr_t>(t.next);
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    Table& t = table();
    {
        std::shared_lock guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it != t.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::shared_ptr<KernelObject> unregisterHandle(HANDLE handle) {
    Table& t = table();
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it != t.objects.end()) {
            object = std::move(it->second);
            t.objects.erase(it);
        }
    }
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

size_t liveHandleCount() {
    Table& t = table();
    std::shared_lock guard(t.lock);
    return t.objects.size();
}

}  // namespace platform

BOOL CloseHandle(HANDLE object) {
    auto found = platform::lookupHandle(object);
    if (!found || found->kind() == platform::Kind::Window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    found = platform::unregisterHandle(object);
    if (!found) return FALSE;
    found->onClose();
    return TRUE;
}

size_t PlatformLiveHandles() { return platform::liveHandleCount(); }
