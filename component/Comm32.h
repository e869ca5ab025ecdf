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
#include <optional>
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
// To the notification window: WParam holds the modem lines' MS_* bits.
constexpr UINT WM_MODEMCHANGE = WM_USER + 4;

using TReceiveDataEvent = std::function<void(TObject* Sender, void* Buffer, uint16_t BufferLength)>;
// Status: the MS_* bits of the modem lines that are on after the change.
using TModemChangeEvent = std::function<void(TObject* Sender, DWORD Status)>;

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
struct TMessage;
namespace comm32_internal {
class TraceLines;
}

class COMM32_API TComm32 : public TComponent {
  public:
    explicit TComm32(TComponent* AOwner);
    ~TComm32() override;

    // ---- the port: open, send, drain, close ------------------------------
    // Each runs on the owner's thread and returns without dispatching a
    // message. What goes wrong on the line afterwards (a write or a read that
    // fails, a device unplugged) never raises: the worker thread traces it
    // and asks the owner to hang up (OnRequestHangup), once the owner
    // dispatches. Every call that traces may raise EInOutError when the trace
    // log cannot take its line (103 when a log name is in force but no log
    // is open).

    // Opens CommPort exclusively (the trace log first, when a name is set),
    // sets BaudRate with eight data bits and one stop bit and ReadInterval as
    // the read's interval (a device that refuses a setting keeps its own),
    // with the parity and the flow control asked for before (SetParity,
    // SetFlowControl), applies the line controls asked for before, and
    // starts the read and the write thread. Returns true once both run and SendData can be called.
    // Raises ECommsError when the port is already open ("Порт уже открыт"),
    // when the device cannot be opened ("Ошибка открытия порта": missing,
    // refused, or open elsewhere; the reason is in GetLastError), when it is
    // not a character device, when the device refuses a DTR or RTS asked for,
    // and when a worker thread cannot be created (traced first). Returns
    // false, with one trace line, when the port's close event cannot be made.
    // Whatever fails leaves the port closed: the device and every handle of
    // the opening are closed, and no worker thread runs on.
    bool OpenPort();
    // Stops the read thread, then the write thread (at most 5000 ms each; a
    // thread that does not end in time is traced, left to end by itself and
    // keeps the device until then), drops the requests not yet handed to the
    // device (Drain first to keep them), and closes the device and the trace
    // log of this opening. Does nothing, and traces nothing, on a closed port.
    // The port is closed whatever happens: a trace line that cannot be
    // written is raised (EInOutError, the first such failure) only afterwards.
    void ClosePort();
    // Queues a copy of DataSize bytes (at most 65535 a call: a longer message
    // goes in several calls, which are written in the order made) for the
    // write thread, which writes every byte of it before the next request.
    // Never waits. True when the write thread has the request; false when the
    // port is not open (traced "Write thread not created"), when no memory is
    // left, or when the write thread takes no more requests: its queue is
    // full (10000 requests waiting) or it has ended after a failure (traced
    // "Failed to Post to Write thread. "). False means the bytes were not
    // queued; true does not mean they were written: a write that fails later
    // reaches the owner as a hang-up request.
    bool SendData(const void* Data, uint16_t DataSize);
    // Waits until every request queued by SendData before the call has been
    // handed to the device, so that a ClosePort that follows drops none of
    // them (it still drops what a UART's driver has not sent yet). Returns
    // WAIT_OBJECT_0 when done, WAIT_TIMEOUT when the limit passed first, and
    // WAIT_FAILED when there is no write thread or it has ended or failed (a
    // write thread that failed waits to deliver its hang-up request, which
    // the owner receives once it dispatches again). Raises nothing. With
    // INFINITE it still ends: a write thread that ends, or that fails while
    // the owner's queue is full, wakes it.
    DWORD Drain(DWORD Milliseconds);

    uint32_t BaudRate() const;
    void SetBaudRate(uint32_t value);
    // Bits and StopBits are kept and read back as set, and never applied:
    // OpenPort always gives the device eight data bits and one stop bit
    // (GetLineSettings tells what the device has).
    uint32_t Bits() const;
    void SetBits(uint32_t value);
    uint32_t StopBits() const;
    void SetStopBits(uint32_t value);
    const std::string& CommPort() const;
    void SetCommPort(const std::string& value);
    // The device file that OpenPort opens for CommPort: "COMn" and "\\.\COMn"
    // name /dev/ttyS(n-1); any other name is a path of its own.
    std::string DevicePath() const;
    // A name set while the port is open takes effect when ClosePort has closed
    // the log of that opening; until then the name in force is read back.
    const std::string& CommsLogFileName() const;
    void SetCommsLogFileName(const std::string& value);
    TReceiveDataEvent OnReceiveData() const;
    void SetOnReceiveData(TReceiveDataEvent value);
    TNotifyEvent OnRequestHangup() const;
    void SetOnRequestHangup(TNotifyEvent value);
    int32_t ReadInterval() const;
    void SetReadInterval(int32_t value);

    // The stored default of ReadInterval: a stored value equal to it is left out.
    static constexpr int32_t DefaultReadInterval = 25;

    // ---- line controls ------------------------------------------------------
    // None of these is needed: a component whose owner calls none of them
    // leaves the modem lines (as the kernel's open sets them: DTR and RTS on),
    // the break state and the driver's latency as the device has them, and
    // runs exactly as without them. Each runs on the
    // owner's thread while the worker threads run. A device that refuses a
    // call raises ECommsError whose message names the call and the system's
    // reason ("SetDTR: The request is not supported."): a pseudo-terminal,
    // which has no modem lines, refuses them all.

    // DTR and RTS on (true) or off. On an open port the line is set at once
    // (and raises when the device refuses). Before OpenPort the value is
    // kept, and OpenPort sets it: a device without modem lines (a
    // pseudo-terminal, a virtual port) skips it with the trace line
    // "SetDTR skipped: ..." and the opening goes on; any other refusal raises,
    // undoing the opening.
    // Linux itself raises DTR and RTS when a port is opened, before OpenPort
    // can set anything: a value kept here follows a short high pulse, which
    // resets a board that takes DTR as its reset (Arduino-style). To avoid
    // the reset, use the board's own jumper or keep one opening of the port.
    void SetDTR(bool value);
    void SetRTS(bool value);
    // Holds the line in the break state for `Milliseconds`, then releases it;
    // returns when it is released. The break takes its place among the
    // sends: what SendData queued before it goes out first (the call waits
    // for it: at most 5000 ms for the write thread to hand it over, and until
    // the device's own queue has stood still for a second), and nothing goes
    // out during it. Raises ECommsError "SendBreak: the output queued before
    // the break did not go out" when the far side holds the output back
    // (XOFF, CTS low) past those bounds, and on a closed port.
    void SendBreak(DWORD Milliseconds);
    // The MS_* bits of the modem lines that are on (MS_CTS_ON, MS_DSR_ON,
    // MS_RING_ON, MS_RLSD_ON). ECommsError on a closed port.
    DWORD GetModemStatus();
    // Fires on the owner's thread after each change of a modem line, with the
    // lines as they are then. Followed only when assigned before OpenPort and
    // the device has modem lines; the kernel wakes a thread of the component
    // on each change, nothing polls (but see SetModemSignal).
    TModemChangeEvent OnModemChange() const;
    void SetOnModemChange(TModemChangeEvent value);
    // The signal the library sends its own thread to end that thread's wait
    // for a modem-line change (the kernel wakes that wait on a change or a
    // signal only). It is taken when the first port starts following its
    // lines (OnModemChange assigned), for the whole process, and given a
    // handler that does nothing: the program must neither handle, ignore nor
    // block-and-read it afterwards. Without a call the library takes the
    // highest real-time signal that has no handler and that the calling
    // thread does not block (so a program that reads its signals from a
    // signalfd keeps them). Signal: a real-time signal (SIGRTMIN..SIGRTMAX)
    // the program leaves to the library, or 0 for none: the lines are then
    // read every 50 ms while a port follows them, as they are for a driver
    // that cannot wait for a change or when the program took the signal
    // over. Call it before the first OpenPort that follows the lines; false,
    // changing nothing, for a signal that is not a real-time one or once a
    // different choice was taken.
    static bool SetModemSignal(int Signal);
    // Read by OpenPort: asks the driver to pass received bytes on at once
    // (a USB adapter otherwise holds them up to its latency timer, 16 ms by
    // default). Silently nothing where the driver has no such mode. Off by
    // default. The driver keeps the mode past a close: ClosePort puts back
    // what the port had before OpenPort changed it.
    bool LowLatency() const;
    void SetLowLatency(bool value);

    // ---- parity and flow control -------------------------------------------
    // OpenPort keeps the parity and the flow control the device has unless
    // they are asked for here before it; a value asked for while the port is
    // open takes effect at the next OpenPort. Neither is needed: a component
    // whose owner calls neither runs exactly as without them. Data bits and
    // stop bits are not among them: OpenPort always sets 8 and 1.
    enum class TParity : uint8_t { None, Odd, Even, Mark, Space };
    enum class TFlowControl : uint8_t {
        None,     // neither
        RtsCts,   // RTS/CTS, in the hardware
        XonXoff,  // XON (0x11) and XOFF (0x13) both ways
    };
    // A device without parity (a pseudo-terminal: the kernel refuses it)
    // keeps its own, with the trace line "SetParity skipped: ..." and the
    // reason, and the opening goes on with the other settings; GetLineSettings
    // tells what the device took.
    void SetParity(TParity value);
    std::optional<TParity> Parity() const;
    void SetFlowControl(TFlowControl value);
    std::optional<TFlowControl> FlowControl() const;
    // The line as the device has it now, read back from it. RtsCts and
    // XonXoff both on report RtsCts. ECommsError on a closed port, and when
    // the device cannot say ("GetLineSettings: " and the reason).
    struct TLineSettings {
        uint32_t BaudRate = 0;
        uint8_t DataBits = 8;
        TParity Parity = TParity::None;
        uint8_t StopBits = 1;  // 1 or 2
        TFlowControl FlowControl = TFlowControl::None;
    };
    TLineSettings GetLineSettings();

  private:
    // Everything the component holds, behind one pointer so that a private
    // field added later leaves this class's size and layout as they are
    // (component/Comm32State.h). Made by the constructor, never null.
    struct TState;
    // The close event, the write thread's queue-ready event and the device of
    // one opening, shared with the worker threads.
    struct TPortHandles;

    // The steps of ClosePort; their trace lines go through `trace`.
    COMM32_LOCAL void ClosePortSteps(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void CloseReadThread(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void CloseWriteThread(comm32_internal::TraceLines& trace);
    COMM32_LOCAL void SetLogName(const std::string& value);
    COMM32_LOCAL void NotifyWndProc(TMessage& Message);
    COMM32_LOCAL void DoReceiveData(void* Buffer, uint16_t BufferLength);
    COMM32_LOCAL void DoRequestHangup();
    COMM32_LOCAL void DoModemChange(DWORD Status);
    COMM32_LOCAL void CloseModemThread();

    std::unique_ptr<TState> FState;
};
