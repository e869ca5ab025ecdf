// TComm32: a serial-port component. It opens a port by its device name, runs a
// read thread and a write thread over overlapped I/O, and delivers received
// bytes, line-error reports and hang-up requests to its owner's thread through
// a hidden notification window. An optional trace log records every step.
//
// Threads: every method of TComm32 and both events run on the thread that
// created the component (the owner's thread), which must dispatch its
// messages for the events to fire. The read and write threads only post
// messages; they never wait for the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "classlib/Classes.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "platform/Win32.h"

constexpr UINT WM_COMMDATA = WM_USER + 1;       // to the notification window
constexpr UINT WM_REQUESTHANGUP = WM_USER + 2;  // to the notification window
constexpr UINT WM_COMMWRITE = WM_USER + 1;      // to the write thread's queue
// To the write thread's queue, behind the requests it follows: LParam is an
// event that the write thread sets when it takes the message, so every
// request posted before it has been written by then. Only the mark of the
// Drain in progress is acted on; any other (posted by someone else, or left
// by a Drain that timed out) is ignored.
constexpr UINT WM_COMMDRAIN = WM_USER + 3;

using TReceiveDataEvent = std::function<void(TObject* Sender, void* Buffer, uint16_t BufferLength)>;

// How the worker threads post to the notification window (OwnerPost.h).
class TNotifyGate;

class ECommsError : public Exception {
  public:
    using Exception::Exception;
};

// The trace log's two writing routines; callable from any thread. On the
// owner's thread a line that cannot be written raises EInOutError (103 when a
// log name is in force but no log is open); on a worker thread it is dropped.
void LogMessage(const char* text);
void LogLastError(DWORD code, const char* prefix);

class TReadThread : public TThread {
  public:
    TReadThread() : TThread(true) {}
    HANDLE FCommHandle = nullptr;
    HANDLE FCloseEvent = nullptr;
    HWND FNotifyWindow = nullptr;
    std::shared_ptr<TNotifyGate> FNotifyGate;  // every post to FNotifyWindow goes through it

  protected:
    void Execute() override;

  private:
    bool SetupReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD BufferSize,
                        DWORD& BytesRead);
    bool HandleReadEvent(OVERLAPPED& ReadOverlapped, void* Buffer, DWORD BufferSize,
                         DWORD& BytesRead);
    bool HandleReadData(const void* Buffer, DWORD BytesRead);
    bool SetupCommEvent(OVERLAPPED& CommOverlapped, DWORD& EventMask);
    bool HandleCommEvent(OVERLAPPED* CommOverlapped, DWORD& EventMask, bool FetchResult);
    bool PostReceiveData(void* Block, DWORD Count);
    bool PostRequestHangup();

    // Set when a setup routine stopped only because the close event is set:
    // the port is being closed, which is not a failure to report.
    bool FCloseSeen = false;
};

class TWriteThread : public TThread {
  public:
    TWriteThread() : TThread(true) {}
    HANDLE FCommHandle = nullptr;
    HANDLE FCloseEvent = nullptr;
    HWND FNotifyWindow = nullptr;
    std::shared_ptr<TNotifyGate> FNotifyGate;  // every post to FNotifyWindow goes through it
    // Optional; set by the thread right after its message queue exists, so
    // that its owner can wait until a request can be posted.
    HANDLE FQueueReady = nullptr;
    // The event of the Drain in progress, set by the owner's thread before it
    // posts the mark; a WM_COMMDRAIN whose LParam is not this one is ignored.
    std::atomic<HANDLE> FDrainMark{nullptr};

  protected:
    void Execute() override;

  private:
    bool HandleWriteData(OVERLAPPED& WriteOverlapped, const char* Data, DWORD ByteCount);
    bool PostRequestHangup();
};

namespace comm32_internal {
struct TestAccess;
}

class TComm32 : public TComponent {
  public:
    explicit TComm32(TComponent* AOwner);
    ~TComm32() override;

    bool OpenPort();
    void ClosePort();
    bool SendData(const void* Data, uint16_t DataSize);
    // Waits until every request queued by SendData before the call has been
    // handed to the device, so that a ClosePort that follows drops none of
    // them (it still drops what a UART's driver has not sent yet). Returns
    // WAIT_OBJECT_0 when done, WAIT_TIMEOUT when the limit passed first, and
    // WAIT_FAILED when there is no write thread or it has ended.
    DWORD Drain(DWORD Milliseconds);

    uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(uint32_t value) { FBaudRate = value; }
    uint32_t Bits() const { return FBits; }
    void SetBits(uint32_t value) { FBits = value; }
    uint32_t StopBits() const { return FStopBits; }
    void SetStopBits(uint32_t value) { FStopBits = value; }
    const std::string& CommPort() const { return FPortName; }
    void SetCommPort(const std::string& value) { FPortName = value; }
    // A name set while the port is open takes effect when ClosePort has closed
    // the log of that opening; until then the name in force is read back.
    const std::string& CommsLogFileName() const { return FLogName; }
    void SetCommsLogFileName(const std::string& value) { SetLogName(value); }
    TReceiveDataEvent OnReceiveData() const { return FOnReceiveData; }
    void SetOnReceiveData(TReceiveDataEvent value) { FOnReceiveData = std::move(value); }
    TNotifyEvent OnRequestHangup() const { return FOnRequestHangup; }
    void SetOnRequestHangup(TNotifyEvent value) { FOnRequestHangup = std::move(value); }
    int32_t ReadInterval() const { return FIntervalTimeout; }
    void SetReadInterval(int32_t value) { FIntervalTimeout = value; }

    // The stored default of ReadInterval: a stored value equal to it is left out.
    static constexpr int32_t DefaultReadInterval = 25;

  private:
    friend struct comm32_internal::TestAccess;
    // The close event, the write thread's queue-ready event and the device of
    // one opening; closed when the last holder lets go: the component at the
    // end of ClosePort, or a worker thread left behind once it has ended.
    struct TPortHandles;

    void CloseReadThread();
    void CloseWriteThread();
    void SetLogName(const std::string& value);
    void NotifyWndProc(TMessage& Message);
    void DoReceiveData(void* Buffer, uint16_t BufferLength);
    void DoRequestHangup();
    // LogMessage for the component's own lines; while the component is being
    // destroyed a line that cannot be written is dropped instead of raised,
    // and while ClosePort runs the first failure is kept for its end.
    void TraceLine(const char* text);
    void ClosePortSteps();

    TReadThread* FReadThread = nullptr;
    TWriteThread* FWriteThread = nullptr;
    std::string FLogName;
    std::string FPortName;
    HANDLE FCloseEvent = nullptr;
    TReceiveDataEvent FOnReceiveData;
    TNotifyEvent FOnRequestHangup;
    HWND FNotifyWindow = nullptr;
    // Shared with every worker thread, also one left behind; closed by the
    // destructor before the window goes.
    std::shared_ptr<TNotifyGate> FNotifyGate;
    uint32_t FBaudRate = 0;
    uint32_t FBits = 0;
    uint32_t FStopBits = 0;
    int32_t FIntervalTimeout = 0;
    HANDLE FCommHandle = nullptr;

    std::shared_ptr<TPortHandles> FPortHandles;
    // A log name set while the port is open waits here until ClosePort.
    std::string FPendingLogName;
    bool FLogNamePending = false;
    bool FDestroying = false;
    // Set while ClosePort runs: a trace line that cannot be written no longer
    // stops it half-way (a port that could never be closed); the first such
    // failure is raised once the port is closed.
    std::exception_ptr* FCloseFailure = nullptr;
};
