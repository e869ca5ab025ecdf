// Small helpers for tests of the serial device functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Win32Internal.h"
#include "platform/objects/IoObject.h"
#include "support/TestLimits.h"

namespace testsupport {

// An OVERLAPPED record with its own manual-reset event, as the component's
// threads use them.
struct Overlapped {
    OVERLAPPED record{};
    Overlapped() { record.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
    // A test that stops early (a failed ASSERT) may leave its operation
    // pending: end it before the record (and the buffer declared before it)
    // go, as a thread's end would.
    ~Overlapped() {
        if (Status() == ERROR_IO_PENDING) platform::cancelOperationsOfThread(GetCurrentThreadId());
        CloseHandle(record.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    OVERLAPPED* Get() { return &record; }
    // Waits for the record's event; false when the limit passed first.
    bool WaitDone(DWORD ms = kLimitMs) {
        return WaitForSingleObject(record.hEvent, ms) == WAIT_OBJECT_0;
    }
    bool IsSet() { return WaitForSingleObject(record.hEvent, 0) == WAIT_OBJECT_0; }
    // The record's status as another thread may be writing it.
    ULONG_PTR Status() {
        return std::atomic_ref<ULONG_PTR>(record.Internal).load(std::memory_order_acquire);
    }
};

// Opens a device as the component does: read and write, exclusive, overlapped.
inline HANDLE OpenDevice(const std::string& name) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

inline BOOL SetReadTimeouts(HANDLE device, DWORD interval, DWORD multiplier = 0,
                            DWORD constant = 0) {
    COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
    return SetCommTimeouts(device, &t);
}

inline std::vector<uint8_t> BytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace testsupport
