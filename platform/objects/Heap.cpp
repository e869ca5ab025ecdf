// The process heap. Each block carries a header with a cookie (a magic value
// mixed with the block's own address), so that a stray pointer given to
// LocalFree is refused rather than corrupting the heap; a live count lets tests
// see what is outstanding.
//
// A freed block is not handed back to the allocator at once: it waits in a
// small quarantine (the blocks of the last kQuarantineBlocks frees,
// kQuarantineBytes at most), with its cookie cleared. While it waits, its address cannot be handed
// out again, so a second free of it is always refused. Once it has left, a
// second free is refused only if no later LocalAlloc got the same address:
// a raw pointer carries nothing that tells a stale copy from the new owner's.
//
// The limit of the check: LocalFree reads the 16 bytes in front of the pointer
// it is given, so a stray pointer must have readable memory there. That holds
// for the mistakes it is meant to catch (a pointer into the stack or into
// another heap block, a pointer not from LocalAlloc at all, a block freed
// recently), not for a pointer to the very first bytes of a mapping or to a
// large block long since returned to the system. A pointer that is not
// 16-byte aligned cannot be a block and is refused without any read.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Win32Internal.h"

namespace {

struct alignas(16) Header {
    uintptr_t cookie;
    uintptr_t size;  // of the whole allocation, header included
};
static_assert(sizeof(Header) == 16);

constexpr uintptr_t kMagic = static_cast<uintptr_t>(0x4c6f63616c426c6bULL);  // "LocalBlk"

// Enough to cover the blocks a burst of messages frees (a read's chunk, a
// request of up to 64 KiB) without holding much memory.
constexpr size_t kQuarantineBlocks = 64;
constexpr size_t kQuarantineBytes = 1u << 20;

uintptr_t cookieFor(const void* block) { return kMagic ^ reinterpret_cast<uintptr_t>(block); }

std::atomic<size_t> gLiveBlocks{0};

// Reads the would-be header of any pointer: for a stray one that memory is not
// ours, which the address checker would rightly flag; it is only compared.
__attribute__((no_sanitize("address"))) uintptr_t cookieBefore(const void* block) {
    const auto* header = reinterpret_cast<const volatile Header*>(block) - 1;
    return header->cookie;
}

// Takes the cookie away from a live block; false when the pointer is not one,
// or another thread's free of it won. Only a block whose cookie matched is
// written, and a live block's header is ours.
bool claimBlock(void* block) {
    if (cookieBefore(block) != cookieFor(block)) return false;
    auto* header = static_cast<Header*>(block) - 1;
    std::atomic_ref<uintptr_t> cookie(header->cookie);
    uintptr_t expected = cookieFor(block);
    return cookie.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

// The freed blocks held back from reuse, oldest first, in a ring.
class Quarantine {
  public:
    void hold(Header* header) {
        const size_t size = header->size;
        Header* released[kRing + 1];
        size_t count = 0;
        {
            std::lock_guard guard(lock_);
            if (size > kQuarantineBytes) {
                released[count++] = header;
            } else {
                ring_[(first_ + held_) % kRing] = header;
                ++held_;
                bytes_ += size;
            }
            while (held_ > kQuarantineBlocks || bytes_ > kQuarantineBytes) {
                Header* oldest = ring_[first_];
                first_ = (first_ + 1) % kRing;
                --held_;
                bytes_ -= oldest->size;
                released[count++] = oldest;
            }
        }
        for (size_t i = 0; i < count; ++i) std::free(released[i]);
    }

  private:
    static constexpr size_t kRing = kQuarantineBlocks + 1;  // room for the one just freed
    std::mutex lock_;
    Header* ring_[kRing] = {};
    size_t first_ = 0;
    size_t held_ = 0;
    size_t bytes_ = 0;
};

Quarantine& quarantine() {
    static Quarantine* q = new Quarantine;  // frees may come during static destruction
    return *q;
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
    header->size = total;
    std::atomic_ref<uintptr_t>(header->cookie).store(cookieFor(block), std::memory_order_release);
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    if (!block) return nullptr;
    if (reinterpret_cast<uintptr_t>(block) % alignof(Header) != 0 || !claimBlock(block)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return block;
    }
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    quarantine().hold(static_cast<Header*>(block) - 1);
    return nullptr;
}

size_t PlatformLiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }
