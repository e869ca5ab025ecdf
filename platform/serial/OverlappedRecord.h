// The fields of an OVERLAPPED record that the device writes from its engine
// thread while the caller may read them (GetOverlappedResult). They are
// accessed through std::atomic_ref only: the status is stored last with
// release order, so whoever sees it finished also sees the count and the
// caller's buffer, count and mask that were written before it.
#pragma once

#include <atomic>

#include "platform/Win32Internal.h"

namespace platform {

// The status of a record whose operation is still running.
constexpr ULONG_PTR kRecordPending = ERROR_IO_PENDING;

inline void markRecordPending(OVERLAPPED* record) {
    std::atomic_ref<ULONG_PTR>(record->InternalHigh).store(0, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(record->Internal).store(kRecordPending, std::memory_order_release);
}

inline void finishRecord(OVERLAPPED* record, DWORD error, DWORD count) {
    std::atomic_ref<ULONG_PTR>(record->InternalHigh).store(count, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(record->Internal).store(error, std::memory_order_release);
}

inline ULONG_PTR recordStatus(OVERLAPPED* record) {
    return std::atomic_ref<ULONG_PTR>(record->Internal).load(std::memory_order_acquire);
}

inline ULONG_PTR recordCount(OVERLAPPED* record) {
    return std::atomic_ref<ULONG_PTR>(record->InternalHigh).load(std::memory_order_relaxed);
}

}  // namespace platform
