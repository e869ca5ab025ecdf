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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classlib/Classes.h"
#include "classlib/SysUtils.h"
#include "platform/Export.h"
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

class COMM32_API ECommsError : public Exception {
  public:
    using Exception::Exception;
};

// The trace log's two writing routines; callable from any thread. A line
// that cannot be written raises EInOutError (103 when a log name is in force
// but no log is open); the component's worker threads write theirs so that
// such a line is dropped instead.
COMM32_API void LogMessage(const char* text);
COMM32_API void LogLastError(DWORD code, const char* prefix);

// Named by the component's private part only; defined with its internals.
class TReadThread;
class TWriteThread;
class TNotifyGate;
struct TMessage;
namespace comm32_internal {
class TraceLines;
}

class COMM32_API TComm32 : public TComponent {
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
    // WAIT_FAILED when there is no write thread or it has ended or failed (a
    // write thread that failed waits to deliver its hang-up request, which
    // the owner receives once it dispatches again).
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
    // The close event, the write thread's queue-ready event and the device of
    // one opening; closed when the last holder lets go: the component at the
    // end of ClosePort, or a worker thread left behind once it has ended.
    struct TPortHandles;

    // The steps of ClosePort; their trace lines go through `trace`.
    COMM32_LOCAL void ClosePortSteps(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void CloseReadThread(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void CloseWriteThread(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void SetLogName(const std::string& value);
    COMM32_LOCAL void NotifyWndProc(TMessage& Message);
    COMM32_LOCAL void DoReceiveData(void* Buffer, uint16_t BufferLength);
    COMM32_LOCAL void DoRequestHangup();

    std::unique_ptr<TReadThread> FReadThread;
    std::unique_ptr<TWriteThread> FWriteThread;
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
};
