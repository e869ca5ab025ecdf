// The owner's side of the write thread's queue: SendData posts a copy of the
// bytes to it, Drain waits until everything posted before has been handed to
// the device.
#include <cstring>

#include "component/Comm32.h"
#include "component/Comm32State.h"
#include "component/WorkerThreads.h"

bool TComm32::SendData(const void* Data, uint16_t DataSize) {
    if (!FState->FWriteThread) {
        LogMessage("Write thread not created");
        return false;
    }
    // One byte more than the data, zero-filled, so the data is followed by a zero.
    void* block = LocalAlloc(LMEM_ZEROINIT, static_cast<SIZE_T>(DataSize) + 1);
    if (!block) return false;
    if (DataSize) std::memcpy(block, Data, DataSize);
    if (PostThreadMessageA(FState->FWriteThread->ThreadID(), WM_COMMWRITE,
                           static_cast<WPARAM>(DataSize), reinterpret_cast<LPARAM>(block))) {
        return true;  // the block is the write thread's now
    }
    LocalFree(block);
    LogMessage("Failed to Post to Write thread. ");
    return false;
}

DWORD TComm32::Drain(DWORD Milliseconds) {
    if (!FState->FWriteThread) return WAIT_FAILED;
    TWriteThread& writer = *FState->FWriteThread;
    HANDLE mark = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!mark) return WAIT_FAILED;
    // The write thread acts only on the mark it was told of, never on one
    // that another thread posted with some other handle.
    writer.FDrainMark.store(mark);
    // A write thread whose hang-up request already waits for room would never
    // take the mark; one that starts to wait from now on sets it.
    if (writer.FHangupWaiting.load() ||
        !PostThreadMessageA(writer.ThreadID(), WM_COMMDRAIN, 0, reinterpret_cast<LPARAM>(mark))) {
        writer.FDrainMark.store(nullptr);
        CloseHandle(mark);
        return WAIT_FAILED;
    }
    const HANDLE waits[2] = {mark, writer.Handle()};
    DWORD result = WaitForMultipleObjects(2, waits, FALSE, Milliseconds);
    // A mark taken after this no longer matches; one taken just as this
    // returns finds its event closed: setting it then fails harmlessly, since
    // handle values are never reused.
    writer.FDrainMark.store(nullptr);
    if (result == WAIT_OBJECT_0 && writer.FDrainReached.load() != mark) {
        result = WAIT_FAILED;  // woken by a write thread that gave up
    }
    CloseHandle(mark);
    if (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT) return result;
    return WAIT_FAILED;
}
