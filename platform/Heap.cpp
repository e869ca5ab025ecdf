// The process heap. Live blocks are tracked so that a stray pointer given to
// LocalFree is refused rather than corrupting the heap, and so that tests can
// count what is outstanding.
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform/Win32.h"

namespace {

struct Blocks {
    std::mutex lock;
    std::unordered_set<void*> live;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;  // threads may free blocks during static destruction
    return *b;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~LPTR) {  // movable memory is not offered
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                          : std::malloc(bytes ? bytes : 1);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& b = blocks();
    std::lock_guard guard(b.lock);
    b.live.insert(block);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    if (!block) return nullptr;
    Blocks& b = blocks();
    {
        std::lock_guard guard(b.lock);
        if (b.live.erase(block) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return block;
        }
    }
    std::free(block);
    return nullptr;
}

size_t PlatformLiveBlocks() {
    Blocks& b = blocks();
    std::lock_guard guard(b.lock);
    return b.live.size();
}
