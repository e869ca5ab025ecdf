// What every handle made by CreateFileA is: a serial device or a plain file.
//
// ReadFile, WriteFile, GetOverlappedResult, CancelIo, FlushFileBuffers and
// GetFileType work on both; the comm functions only on a serial device.
#pragma once

#include "platform/objects/IoObject.h"

namespace platform {

class SerialDevice;

class FileObject : public IoObject {
  public:
    Kind kind() const override { return Kind::Device; }
    virtual DWORD fileType() = 0;
    // Each call takes the arguments as checked by the public function.
    virtual BOOL read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) = 0;
    virtual BOOL write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) = 0;
    virtual BOOL flush() = 0;
    // Cancels the calling thread's pending operations on this object.
    virtual BOOL cancelIo() = 0;
    // Blocks until the record no longer shows a running operation; used when
    // the record has no event to wait on, or its event was set by someone else.
    virtual void waitRecord(OVERLAPPED* record) = 0;
    virtual SerialDevice* serial() { return nullptr; }
};

// The file object behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> lookupFile(HANDLE handle);

}  // namespace platform
