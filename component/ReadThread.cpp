// The read thread: keeps one read and one line-error wait pending on the
// device, delivers each completed read as a block to the notification window,
// and ends at the close event or at its first failure.
#include <cstring>

#include "component/Comm32.h"
#include "component/WorkerThreads.h"

namespace {

// How long the shutdown waits for the device to give back the records of the
// operations it has just cancelled; the device completes them at once.
constexpr DWORD CancelSettleMs = 5000;

}  // namespace

void TReadThread::Execute() {
    FCloseSeen = false;
    if (Arm()) Loop();
    ShutDown();
}

bool TReadThread::Arm() {
    // At the start the trace line comes before the hang-up request.
    auto failed = [this](const char* prefix) {
        LogLastError(GetLastError(), prefix);
        PostRequestHangup();
        return false;
    };
    ReadEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!ReadEvent) return failed("Unable to CreateEvent: ");
    ReadOverlapped.hEvent = ReadEvent;
    CommEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!CommEvent) return failed("Unable to CreateEvent: ");
    CommOverlapped.hEvent = CommEvent;

    if (!SetCommMask(FCommHandle, EV_ERR)) return failed("Unable to SetCommMask: ");
    // A setup routine that stopped at the close event has not failed: the
    // port is being closed, so neither a trace line nor a hang-up request.
    // The comm-event wait is armed before the read.
    if (!SetupCommEvent(CommOverlapped, EventMask)) {
        return FCloseSeen ? false : failed("Unable to SetupCommEvent1: ");
    }
    if (!SetupReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
        return FCloseSeen ? false : failed("Unable to SetupReadEvent: ");
    }
    return true;
}

void TReadThread::Loop() {
    // While handling, the hang-up request goes before the trace line, unlike
    // at the start and on a failed wait; the line reads the last error after
    // the post, as it always has.
    auto failed = [this](const char* prefix) {
        PostRequestHangup();
        LogLastError(GetLastError(), prefix);
    };
    const HANDLE WaitList[3] = {FCloseEvent, CommEvent, ReadEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(3, WaitList, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            // To the debugger's output, not the trace; no hang-up request.
            OutputDebugStringA("Time to Exit");
            return;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            if (!HandleCommEvent(&CommOverlapped, EventMask, true)) {
                return failed("Unable HandleCommEvent: ");
            }
            if (!SetupCommEvent(CommOverlapped, EventMask)) {
                if (!FCloseSeen) failed("Unable to SetupCommEvent2: ");
                return;
            }
            continue;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            if (!HandleReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
                // FCloseSeen: closed while waiting for room for the data.
                if (!FCloseSeen) failed("Unable to HandleReadEvent: ");
                return;
            }
            if (!SetupReadEvent(ReadOverlapped, ReadBuffer, ReadBufferSize, BytesRead)) {
                // Re-arming the read: the request alone, no line of the loop's own.
                if (!FCloseSeen) PostRequestHangup();
                return;
            }
            continue;
        }
        TraceWaitFailure(result, "Read WAIT_FAILED: ");
        return;
    }
}

void TReadThread::ShutDown() {
    LogMessage("Read thread shutting down");
    PurgeComm(FCommHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    // The comm-event wait is still pending, and the purge may have left the
    // read's completion in flight; both write into this thread's records.
    // End this thread's operations on the device now and let them report
    // before the records, the buffer and the event mask are let go.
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
        // Any error but ERROR_INVALID_HANDLE asks for a hang-up here, and the
        // loop asks again: a failed read asks twice.
        if (!TraceCallFailure(code, "Unexpected ReadFile error: ")) PostRequestHangup();
        return false;
    }
}

bool TReadThread::HandleReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD /*BufferSize*/,
                                  DWORD& BytesRead) {
    if (GetOverlappedResult(FCommHandle, &ReadOverlapped, &BytesRead, FALSE)) {
        return HandleReadData(Buffer, BytesRead);
    }
    // As in SetupReadEvent: a failed read asks twice, ERROR_INVALID_HANDLE once.
    const DWORD code = GetLastError();
    if (!TraceCallFailure(code, "Unexpected GetOverlappedResult Read Error: ")) {
        PostRequestHangup();
    }
    return false;
}

bool TReadThread::HandleReadData(const void* Buffer, DWORD BytesRead) {
    // A read that completed with nothing counts as a failure.
    if (BytesRead == 0) return false;
    LogMessage("Got something from Comm port!!!");
    // One byte more than the data: the zero that follows it.
    auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, BytesRead + 1));
    if (!block) {
        // No hang-up request here: the caller posts it.
        LogLastError(GetLastError(), "LocalAlloc: ");
        return false;
    }
    std::memcpy(block, Buffer, BytesRead);
    block[BytesRead] = 0;
    if (PostReceiveData(block, BytesRead)) return true;  // the window owns it now
    LocalFree(block);
    return false;
}

// The path of every block of received data and every line-error report.
bool TReadThread::PostReceiveData(void* Block, DWORD Count) {
    // At a full queue this waits for room rather than drop the bytes.
    switch (PostToOwner(*FNotifyGate, FCloseEvent, WM_COMMDATA, Count,
                        reinterpret_cast<LPARAM>(Block))) {
        case TOwnerPost::Posted:
            return true;
        case TOwnerPost::Closing:
            FCloseSeen = true;  // the port is closing: not a failure
            return false;
        case TOwnerPost::Failed:
            break;
    }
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
        // No hang-up request here on any path, unlike SetupReadEvent: the
        // caller posts the only one.
        TraceCallFailure(code, "Unexpected WaitCommEvent error: ");
        return false;
    }
}
