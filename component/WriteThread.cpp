// The write thread: takes WM_COMMWRITE requests from its own message queue in
// the order they were posted and writes each block with overlapped writes
// until every byte is out. It ends at the close event or its first failure.
#include <string>

#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/WorkerThreads.h"

namespace {

// How long the shutdown waits for the device to give back a write it has
// just cancelled; the device completes it at once.
constexpr DWORD CancelSettleMs = 5000;

// Frees the block of a request that was still queued when the thread ended.
void FreeUnwrittenRequest(const MSG* msg, void* /*context*/) {
    if (msg->hwnd == nullptr && msg->message == WM_COMMWRITE && msg->lParam != 0) {
        LocalFree(reinterpret_cast<HLOCAL>(msg->lParam));
    }
}

}  // namespace

void TWriteThread::Execute() {
    if (Arm()) Loop();
    ShutDown();
}

bool TWriteThread::Arm() {
    WriteEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!WriteEvent) {
        LogLastError(GetLastError(), "Unable to CreateEvent: ");
        PostRequestHangup();
        return false;
    }
    WriteOverlapped.hEvent = WriteEvent;
    return true;
}

void TWriteThread::Loop() {
    bool queueAnnounced = false;
    for (;;) {
        const BOOL taken = PeekMessageA(&Message, nullptr, 0, 0, PM_REMOVE);
        if (!queueAnnounced) {
            // The first look made the queue: requests can be posted now.
            queueAnnounced = true;
            if (FQueueReady) SetEvent(FQueueReady);
        }
        if (taken) {
            const bool request = Message.hwnd == nullptr && Message.message == WM_COMMWRITE;
            if (request) InHand = reinterpret_cast<char*>(Message.lParam);
            // The close check before each message; it does not pause. Set or
            // failed, it ends the thread with no line and no hang-up request.
            if (WaitForSingleObject(FCloseEvent, 0) != WAIT_TIMEOUT) return;
            if (Message.hwnd != nullptr) {
                TranslateMessage(&Message);
                DispatchMessageA(&Message);
                continue;
            }
            if (Message.message == WM_COMMDRAIN) {
                // Every request posted before this mark has been written.
                // A mark the component did not post is not trusted: its
                // LParam could be any handle in the process.
                const HANDLE mark = FDrainMark.load();
                if (mark && reinterpret_cast<HANDLE>(Message.lParam) == mark) {
                    FDrainReached.store(mark);
                    SetEvent(mark);
                }
                continue;
            }
            if (request) {
                LogMessage("Writing to comm port");
                if (!HandleWriteData(WriteOverlapped, InHand, static_cast<DWORD>(Message.wParam))) {
                    return;  // the shutdown releases the block
                }
                LocalFree(InHand);
                InHand = nullptr;
                continue;
            }
            // Traced and dropped; the thread goes on.
            LogMessage(
                ("Unexpected message posted to Write thread: " + std::to_string(Message.message))
                    .c_str());
            continue;
        }
        const DWORD result = MsgWaitForMultipleObjects(1, &FCloseEvent, FALSE, INFINITE, 0xFF);
        if (result == WAIT_OBJECT_0 + 1) continue;
        if (result == WAIT_OBJECT_0) return;
        TraceWaitFailure(result, "Write WAIT_FAILED: ");
        return;
    }
}

void TWriteThread::HangupWaitsForRoom() {
    // The owner may be in Drain, dispatching nothing until the mark is set:
    // it is woken, and finds that the mark was not reached.
    FHangupWaiting.store(true);
    if (const HANDLE mark = FDrainMark.load()) SetEvent(mark);
}

void TWriteThread::ShutDown() {
    LogMessage("Write thread shutting down");
    PurgeComm(FCommHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    if (WriteEvent) {
        // A write left pending (close event, failed wait, time-out) still
        // reads the block in hand and writes the record: let the cancelled
        // write report before either goes.
        CancelIo(FCommHandle);
        if (WaitForSingleObject(WriteEvent, CancelSettleMs) != WAIT_OBJECT_0) {
            InHand = nullptr;  // never released while the device may still read it
        }
    }
    if (InHand) LocalFree(InHand);
    InHand = nullptr;
    if (WriteEvent) CloseHandle(WriteEvent);
    // Requests that reached the queue but will never be written: later posts
    // fail, and the blocks of those already queued are freed here.
    CloseThreadQueue(FreeUnwrittenRequest, nullptr);
}

bool TWriteThread::HandleWriteData(OVERLAPPED& WriteOverlapped, const char* Data, DWORD ByteCount) {
    const HANDLE Handles[2] = {FCloseEvent, WriteOverlapped.hEvent};
    DWORD Offset = 0;
    DWORD Remaining = ByteCount;
    do {
        // The rest of a block is not written once the port is closing: the
        // close purges what the device still holds, and bytes written after
        // that would reach the far side after a gap.
        if (Offset > 0 && WaitForSingleObject(FCloseEvent, 0) == WAIT_OBJECT_0) return false;
        DWORD Written = 0;
        if (!WriteFile(FCommHandle, Data + Offset, Remaining, &Written, &WriteOverlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                // ERROR_INVALID_HANDLE ends the thread with no hang-up request.
                if (!TraceCallFailure(code, "Error to writing to CommFile")) {
                    LogMessage("Closing TAPI");
                    PostRequestHangup();
                }
                return false;
            }
            const DWORD limit = comm32_internal::TestHooks().WriteWaitMs.load();
            const DWORD result = WaitForMultipleObjects(2, Handles, FALSE, limit);
            if (result == WAIT_OBJECT_0) return false;  // closing: not a failure
            if (result != WAIT_OBJECT_0 + 1) {
                // WAIT_TIMEOUT among them: a write still pending after the limit.
                TraceWaitFailure(result, "Write WAIT_FAILED: ");
                return false;
            }
            if (!GetOverlappedResult(FCommHandle, &WriteOverlapped, &Written, TRUE)) {
                // As for WriteFile: ERROR_INVALID_HANDLE asks for no hang-up.
                if (!TraceCallFailure(GetLastError(), "Error writing to CommFile while waiting")) {
                    LogMessage("Closing TAPI");
                    PostRequestHangup();
                }
                return false;
            }
        }
        // A partial write goes on from the first unsent byte.
        Remaining -= Written;
        Offset += Written;
    } while (Remaining > 0);
    return true;
}
