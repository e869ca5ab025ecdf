// The process heap. Each block carries a header with a cookie (a magic value
// mixed with the block's own address), so that a stray pointer given to
// LocalFree is refused rather than corrupting the heap; a live count lets tests
// see what is outstanding. No lock and no bookkeeping allocation per block.
//
// The limit of the check: LocalFree reads the 16 bytes in front of the pointer
// it is given, so a stray pointer must have readable memory there. That holds
// for the mistakes it is meant to catch (a pointer into the stack or into
// another heap block, a pointer not from LocalAlloc at all), not for a pointer
// to the very first bytes of a mapping. A pointer that is not 16-byte aligned
// cannot be a block and is refused without any read.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Win32.h"

namespace {

struct alignas(16) Header {
    uintptr_t cookie;
    uintptr_t spare;
};
static_assert(sizeof(Header) == 16);

constexpr uintptr_t kMagic = static_cast<uintptr_t>(0x4c6f63616c426c6bULL);  // "LocalBlk"

uintptr_t cookieFor(const void* block) { return kMagic ^ reinterpret_cast<uintptr_t>(block); }

std::atomic<size_t> gLiveBlocks{0};

// Reads the would-be header of any pointer: for a stray one that memory is not
// ours, which the address checker would rightly flag; it is only compared.
__attribute__((no_sanitize("address"))) uintptr_t cookieBefore(const void* block) {
    const auto* header = reinterpret_cast<const volatile Header*>(block) - 1;
    return header->cookie;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~LPTR) {  // movable memory is not offered
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bytes > SIZE_MAX - sizeof(Header)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const size_t total = sizeof(Header) + (bytes ? bytes : 1);
    void* raw = (flags & LMEM_ZEROINIT) ? std::calloc(total, 1) : std::malloc(total);
    if (!raw) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<Header*>(raw);
    void* block = header + 1;
    header->cookie = cookieFor(block);
    header->spare = 0;
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    if (!block) return nullptr;
    if (reinterpret_cast<uintptr_t>(block) % alignof(Header) != 0 ||
        cookieBefore(block) != cookieFor(block)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    auto* header = static_cast<Header*>(block) - 1;
    header->cookie = 0;  // a second free finds no cookie, unless the memory was handed out again
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(header);
    return nullptr;
}

size_t PlatformLiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }
