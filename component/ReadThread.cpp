// The read thread: keeps one read and one line-error wait pending on the
// device, delivers each completed read as a block to the notification window,
// and ends at the close event or at its first failure.
#include <cstring>
#include <string>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/OwnerPost.h"
#include "component/WorkerTrace.h"

namespace {

constexpr DWORD ReadBufferSize = 2048;
// How long the shutdown waits for the device to give back the records of the
// operations it has just cancelled; the device completes them at once.
constexpr DWORD CancelSettleMs = 5000;

}  // namespace

void TReadThread::Execute() {
    if (const auto& hook = comm32_internal::TestHooks().OnThreadStart) hook("read");

    OVERLAPPED ReadOverlapped{};
    OVERLAPPED CommOverlapped{};
    char ReadBuffer[ReadBufferSize];
    DWORD EventMask = 0;
    DWORD BytesRead = 0;
    HANDLE ReadEvent = nullptr;
    HANDLE CommEvent = nullptr;
    FCloseSeen = false;

    // Start and loop; every return leads to the shutdown below.
    [&] {
        ReadEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (!ReadEvent) {
            LogLastError(GetLastError(), "Unable to CreateEvent: ");
            PostRequestHangup();
            return;
        }
        ReadOverlapped.hEvent = ReadEvent;
        CommEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (!CommEvent) {
            LogLastError(GetLastError(), "Unable to CreateEvent: ");
            PostRequestHangup();
            return;
        }
        CommOverlapped.hEvent = CommEvent;
        const HANDLE WaitList[3] = {FCloseEvent, CommEvent, ReadEvent};

        if (!SetCommMask(FCommHandle, EV_ERR)) {
            LogLastError(GetLastError(), "Unable to SetCommMask: ");
            PostRequestHangup();
            return;
        }
        // A setup routine that stopped at the close event has not failed: the
        // port is being closed, so neither a trace line nor a hang-up request.
        if (!SetupCommEvent(CommOverlapped, EventMask)) {
            if (FCloseSeen) return;
            LogLastError(GetLastError(), "Unable to SetupCommEvent1: ");
            PostRequestHangup();
            return;
        }
        if (!SetupReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
            if (FCloseSeen) return;
            LogLastError(GetLastError(), "Unable to SetupReadEvent: ");
            PostRequestHangup();
            return;
        }

        for (;;) {
            const DWORD result = WaitForMultipleObjects(3, WaitList, FALSE, INFINITE);
            if (result == WAIT_OBJECT_0) {
                OutputDebugStringA("Time to Exit");
                return;
            }
            if (result == WAIT_OBJECT_0 + 1) {
                if (!HandleCommEvent(&CommOverlapped, EventMask, true)) {
                    PostRequestHangup();
                    LogLastError(GetLastError(), "Unable HandleCommEvent: ");
                    return;
                }
                if (!SetupCommEvent(CommOverlapped, EventMask)) {
                    if (FCloseSeen) return;
                    PostRequestHangup();
                    LogLastError(GetLastError(), "Unable to SetupCommEvent2: ");
                    return;
                }
                continue;
            }
            if (result == WAIT_OBJECT_0 + 2) {
                if (!HandleReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
                    if (FCloseSeen) return;  // closed while waiting for room
                    PostRequestHangup();
                    LogLastError(GetLastError(), "Unable to HandleReadEvent: ");
                    return;
                }
                if (!SetupReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
                    if (!FCloseSeen) PostRequestHangup();
                    return;
                }
                continue;
            }
            if (result == WAIT_FAILED) {
                LogLastError(GetLastError(), "Read WAIT_FAILED: ");
                PostRequestHangup();
                return;
            }
            LogMessage(("Unexpected Wait return value " + std::to_string(result)).c_str());
            PostRequestHangup();
            return;
        }
    }();

    LogMessage("Read thread shutting down");
    PurgeComm(FCommHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    // The comm-event wait is still pending, and the purge may have left the
    // read's completion in flight; both write into this frame. End this
    // thread's operations on the device now and let them report before the
    // records, the buffer and the event mask go out of scope.
    CancelIo(FCommHandle);
    if (CommEvent) WaitForSingleObject(CommEvent, CancelSettleMs);
    if (ReadEvent) WaitForSingleObject(ReadEvent, CancelSettleMs);
    if (ReadEvent) CloseHandle(ReadEvent);
    if (CommEvent) CloseHandle(CommEvent);
}

bool TReadThread::SetupReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD BufferSize,
                                 DWORD& BytesRead) {
    for (;;) {
        // The close check before each read request; it does not pause.
        const DWORD check = WaitForSingleObject(FCloseEvent, 0);
        if (check != WAIT_TIMEOUT) {
            FCloseSeen = check == WAIT_OBJECT_0;
            return false;
        }
        if (ReadFile(FCommHandle, Buffer, BufferSize, &BytesRead, &ReadOverlapped)) {
            // The close event wins over a read that completed at once, as it
            // does in the wait: bytes read after the close purged the driver
            // would reach the owner after a gap.
            if (WaitForSingleObject(FCloseEvent, 0) == WAIT_OBJECT_0) {
                FCloseSeen = true;
                return false;
            }
            LogMessage("Data waiting for ReadFile: ");
            if (!HandleReadData(Buffer, BytesRead)) return false;
            continue;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING) {
            LogMessage("Waiting for data from comm connection.");
            return true;
        }
        if (code == ERROR_INVALID_HANDLE) {
            LogMessage(kInvalidHandleLine);
            return false;
        }
        LogLastError(code, "Unexpected ReadFile error: ");
        PostRequestHangup();
        return false;
    }
}

bool TReadThread::HandleReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD /*BufferSize*/,
                                  DWORD& BytesRead) {
    if (GetOverlappedResult(FCommHandle, &ReadOverlapped, &BytesRead, FALSE)) {
        return HandleReadData(Buffer, BytesRead);
    }
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_HANDLE) {
        LogMessage(kInvalidHandleLine);
        return false;
    }
    LogLastError(code, "Unexpected GetOverlappedResult Read Error: ");
    PostRequestHangup();
    return false;
}

bool TReadThread::HandleReadData(const void* Buffer, DWORD BytesRead) {
    // A read that completed with nothing counts as a failure.
    if (BytesRead == 0) return false;
    LogMessage("Got something from Comm port!!!");
    // One byte more than the data: the zero that follows it.
    auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, BytesRead + 1));
    if (!block) {
        LogLastError(GetLastError(), "LocalAlloc: ");
        return false;
    }
    std::memcpy(block, Buffer, BytesRead);
    block[BytesRead] = 0;
    if (PostReceiveData(block, BytesRead)) return true;  // the window owns it now
    LocalFree(block);
    return false;
}

bool TReadThread::SetupCommEvent(OVERLAPPED& CommOverlapped, DWORD& EventMask) {
    for (;;) {
        // The close check before each comm-event wait; it does not pause.
        const DWORD check = WaitForSingleObject(FCloseEvent, 0);
        if (check != WAIT_TIMEOUT) {
            FCloseSeen = check == WAIT_OBJECT_0;
            return false;
        }
        if (WaitCommEvent(FCommHandle, &EventMask, &CommOverlapped)) {
            LogMessage("Event (Error) waiting before WaitCommEvent.");
            if (!HandleCommEvent(nullptr, EventMask, false)) return false;
            continue;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_IO_PENDING) {
            LogMessage("Waiting for a CommEvent (Error) to occur.");
            return true;
        }
        if (code == ERROR_INVALID_HANDLE) {
            LogMessage(kInvalidHandleLine);
            return false;
        }
        LogLastError(code, "Unexpected WaitCommEvent error: ");
        return false;
    }
}

bool TReadThread::PostRequestHangup() {
    // Waits for room at a full queue, as data does: a lost request would leave
    // the owner unaware that the port failed.
    return PostToOwner(*FNotifyGate, FCloseEvent, WM_REQUESTHANGUP, 0, 0) == TOwnerPost::Posted;
}
