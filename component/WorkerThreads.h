// The component's worker threads: the read and write threads, and the modem
// thread that runs only for an owner that follows the modem lines. Not installed: a user of the
// component never sees them, and only the component creates, starts and frees them.
//
// Each thread gets copies of the component's device handle, close event and
// notification window before it is started; they never change afterwards
// and the thread never closes them. A worker thread never raises: its
// failures are traced (a line that cannot be written is dropped) and, where
// the trace and hang-up tables say so, answered with a hang-up request.
#pragma once

#include <atomic>
#include <memory>

#include "classlib/Threads.h"
#include "component/NotifyGate.h"
#include "platform/Win32Internal.h"

// What the read and write threads share: the three handles, the hang-up
// request, and the way they trace.
class TCommThread : public TThread {
  public:
    HANDLE FCommHandle = nullptr;
    HANDLE FCloseEvent = nullptr;
    HWND FNotifyWindow = nullptr;
    // Every post to FNotifyWindow goes through it, so that none reaches a
    // window that is gone.
    std::shared_ptr<TNotifyGate> FNotifyGate;

  protected:
    TCommThread() : TThread(true) {}

    // The trace log's routines as a worker writes them: a line that cannot be
    // written is dropped. Inside the worker classes these hide the global ones.
    static void LogMessage(const char* text);
    static void LogLastError(DWORD code, const char* prefix);
    // The trace of a device call that failed with `code`: the fixed line for
    // ERROR_INVALID_HANDLE (true), else the system's text after `prefix`
    // (false). Whether a hang-up request follows is the caller's: the tables
    // differ from call to call.
    static bool TraceCallFailure(DWORD code, const char* prefix);
    // The end of a wait with a result the caller does not handle: WAIT_FAILED
    // is traced with the system's text after `failedPrefix`, any other value
    // as "Unexpected Wait return value " and the value; then a hang-up request.
    void TraceWaitFailure(DWORD result, const char* failedPrefix);

    // Asks the owner to hang up; the result is not looked at by any caller.
    bool PostRequestHangup();
    // Runs on the thread when its hang-up request finds the owner's queue
    // full and is about to wait for room.
    virtual void HangupWaitsForRoom() {}
};

// Keeps one read and one line-error wait pending on the device, delivers
// each completed read and each line-error report to the notification window,
// and ends at the close event or at its first failure.
class TReadThread : public TCommThread {
  protected:
    void Execute() override;

  private:
    static constexpr DWORD ReadBufferSize = 2048;

    // The run body's three stages: Arm makes the events and leaves both
    // operations pending (false: the thread ends); Loop waits and handles
    // until the close event or a failure; ShutDown always runs last.
    bool Arm();
    void Loop();
    void ShutDown();

    bool SetupReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD BufferSize,
                        DWORD& BytesRead);
    bool HandleReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD BufferSize,
                         DWORD& BytesRead);
    bool HandleReadData(const void* Buffer, DWORD BytesRead);
    bool PostReceiveData(void* Block, DWORD Count);
    bool SetupCommEvent(OVERLAPPED& CommOverlapped, DWORD& EventMask);
    bool HandleCommEvent(OVERLAPPED* CommOverlapped, DWORD& EventMask, bool FetchResult);

    // The run body's own state, alive for the thread's run.
    OVERLAPPED ReadOverlapped{};
    OVERLAPPED CommOverlapped{};
    HANDLE ReadEvent = nullptr;
    HANDLE CommEvent = nullptr;
    char ReadBuffer[ReadBufferSize];
    DWORD EventMask = 0;
    DWORD BytesRead = 0;
    // Set when a routine stopped only because the close event is set: the
    // port is being closed, which is not a failure to report.
    bool FCloseSeen = false;
};

// Takes WM_COMMWRITE requests from its own message queue in the order they
// were posted and writes each block until every byte is out; ends at the
// close event or at its first failure.
class TWriteThread : public TCommThread {
  public:
    // Optional; set by the thread right after its message queue exists, so
    // that its owner can wait until a request can be posted.
    HANDLE FQueueReady = nullptr;
    // The event of the Drain in progress, set by the owner's thread before it
    // posts the mark; a WM_COMMDRAIN whose LParam is not this one is ignored.
    std::atomic<HANDLE> FDrainMark{nullptr};
    // The last mark the thread took in order: a Drain woken by its mark and
    // not finding it here was woken because the thread gave up.
    std::atomic<HANDLE> FDrainReached{nullptr};
    // Set when the thread has failed and its hang-up request waits for room
    // in the owner's queue: it takes no more requests or marks, and a Drain
    // (whose owner makes no room while it waits) must not wait for it.
    std::atomic<bool> FHangupWaiting{false};

  protected:
    void Execute() override;
    void HangupWaitsForRoom() override;

  private:
    // As in the read thread: Arm makes the write event, Loop takes and
    // writes requests until the close event or a failure, ShutDown last.
    bool Arm();
    void Loop();
    void ShutDown();

    bool HandleWriteData(OVERLAPPED& WriteOverlapped, const char* Data, DWORD ByteCount);

    // The run body's own state, alive for the thread's run.
    OVERLAPPED WriteOverlapped{};
    HANDLE WriteEvent = nullptr;
    MSG Message{};
    // The block of the request in hand: the thread's to release from the
    // moment it takes the message, written or not.
    char* InHand = nullptr;
};

// Started only when the owner follows the modem lines (OnModemChange) and the
// device has them: waits for a change of any modem line, without polling,
// and posts the lines' new states to the notification window. Ends at the
// close event, or silently when the device goes (the read thread's hang-up
// request tells the owner of that). Writes no trace line.
class TModemThread : public TCommThread {
  protected:
    void Execute() override;
};
