// The public file and serial-device functions: each checks its handle and
// pointers, then hands the call to the file object behind the handle.
#include "platform/serial/OverlappedRecord.h"
#include "platform/serial/SerialDevice.h"
#include "platform/sync/Waitable.h"

namespace platform {

// Plain files and serial devices share Kind::Device, so both pass here and only lookupSerial tells
// them apart. On failure lookupAs has already set ERROR_INVALID_HANDLE, so callers just return.
// The shared_ptr they hold keeps the object alive if another thread closes the handle during the
// call.
std::shared_ptr<FileObject> lookupFile(HANDLE handle) {
    return lookupAs<FileObject>(handle, Kind::Device);
}

namespace {

// Sets the error and yields FALSE in one expression, so a BOOL function can return it directly.
BOOL invalidParameter() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// The serial device behind a handle; a plain file is the wrong kind.
std::shared_ptr<SerialDevice> lookupSerial(HANDLE handle, std::shared_ptr<FileObject>& keep) {
    keep = lookupFile(handle);
    if (!keep) return nullptr;
    SerialDevice* device = keep->serial();
    if (!device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Shares ownership with `keep` while pointing at the SerialDevice, so no second owner is
    // created and the device pointer stays valid as long as either copy lives.
    return std::shared_ptr<SerialDevice>(keep, device);
}

}  // namespace
}  // namespace platform

using namespace platform;

DWORD GetFileType(HANDLE file) {
    auto found = lookupFile(file);
    if (!found) return FILE_TYPE_UNKNOWN;
    return found->fileType();
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    auto found = lookupFile(file);
    if (!found) return FALSE;
    // A null buffer passes only with a count of 0. Without an OVERLAPPED the count can be reported
    // only through bytesRead, so one of the two must be given.
    if ((!buffer && bytesToRead > 0) || (!overlapped && !bytesRead)) return invalidParameter();
    return found->read(buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    auto found = lookupFile(file);
    if (!found) return FALSE;
    // Same rule as in ReadFile: a null buffer with 0 bytes is accepted, and bytesWritten may be
    // null only when an OVERLAPPED is given.
    if ((!buffer && bytesToWrite > 0) || (!overlapped && !bytesWritten)) return invalidParameter();
    return found->write(buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto found = lookupFile(file);
    if (!found) return FALSE;
    return found->flush();
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
    auto found = lookupFile(file);
    if (!found) return FALSE;
    if (!overlapped || !bytesTransferred) return invalidParameter();
    // A finished record skips the waiting altogether, whatever `wait` says, and goes straight to
    // its result.
    if (recordStatus(overlapped) == kRecordPending) {
        // A poll of an unfinished operation leaves *bytesTransferred untouched.
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The result of this wait is ignored, and an event handle that no longer resolves is
        // skipped, because waitRecord below does the waiting on the record itself.
        if (overlapped->hEvent) {
            if (auto event = lookupEvent(overlapped->hEvent))
                waitAny({event.get()}, INFINITE, nullptr);
        }
        // Covers a record without an event, and an event set by someone else.
        found->waitRecord(overlapped);
    }
    *bytesTransferred = static_cast<DWORD>(recordCount(overlapped));
    // Read afresh, since the earlier read may have seen kRecordPending. The status doubles as the
    // error code: anything but ERROR_SUCCESS becomes the last error. The count is stored before
    // this check, so a failed operation reports its count too.
    const auto status = static_cast<DWORD>(recordStatus(overlapped));
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    auto found = lookupFile(file);
    if (!found) return FALSE;
    return found->cancelIo();
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    // The handle is checked before the pointer here and in the calls below, so when both are bad
    // the caller sees ERROR_INVALID_HANDLE.
    if (!dcb) return invalidParameter();
    return device->getState(dcb);
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    if (!dcb) return invalidParameter();
    return device->setState(*dcb);
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    if (!timeouts) return invalidParameter();
    return device->getTimeouts(timeouts);
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    if (!timeouts) return invalidParameter();
    return device->setTimeouts(*timeouts);
}

BOOL SetCommMask(HANDLE file, DWORD mask) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    return device->setCommMask(mask);
}

BOOL GetCommMask(HANDLE file, LPDWORD mask) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    if (!mask) return invalidParameter();
    return device->getCommMask(mask);
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    // Needed even with an OVERLAPPED, unlike the count pointers of ReadFile and WriteFile.
    if (!eventMask) return invalidParameter();
    return device->waitCommEvent(eventMask, overlapped);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    // Both pointers go on as given, null included; no check is made at this level.
    return device->clearCommError(errors, status);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    return device->purge(flags);
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    return device->lineControl(function);
}

// Goes through EscapeCommFunction, so the handle check and its error are the same as for the other
// line functions.
BOOL SetCommBreak(HANDLE file) { return EscapeCommFunction(file, SETBREAK); }

BOOL ClearCommBreak(HANDLE file) { return EscapeCommFunction(file, CLRBREAK); }

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    if (!modemStatus) return invalidParameter();
    return device->modemStatus(modemStatus);
}

DWORD WaitCommModemChange(HANDLE file, DWORD lines, HANDLE stopEvent, DWORD milliseconds,
                          LPDWORD modemStatus) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return WAIT_FAILED;
    if (!modemStatus) {
        // Called only to set the last error. Its FALSE is 0, which equals WAIT_OBJECT_0 and would
        // read as a successful wait, so WAIT_FAILED is returned instead.
        invalidParameter();
        return WAIT_FAILED;
    }
    return device->waitModemChange(lines, stopEvent, milliseconds, modemStatus);
}

BOOL SetCommLowLatency(HANDLE file, BOOL on) {
    std::shared_ptr<FileObject> keep;
    auto device = lookupSerial(file, keep);
    if (!device) return FALSE;
    // BOOL is an integer, so any nonzero value counts as on: 2 becomes true.
    return device->setLowLatency(on != FALSE);
}
