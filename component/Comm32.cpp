// TComm32: construction and destruction, opening and closing the port, the
// stopping of its two worker threads, and the properties.
//
// OpenPort acquires everything into locals and stores it in the component
// only once every step has succeeded; a step that fails undoes what the
// earlier ones did (a handle that is not a character device is closed, a read
// thread already started is stopped) before it reports.
//
// A worker thread that does not end within its limit is not waited for: it is
// handed to the class library's reaper together with the duty to close the
// handles it still uses (the close event and the device), and the component
// counts as closed at once. Until that thread has ended, its device handle
// still holds the device exclusively, so opening the same device again is
// refused meanwhile.
#include "component/Comm32.h"

#include <memory>
#include <string>
#include <utility>

#include "classlib/Forms.h"
#include "component/Comm32State.h"
#include "component/Hooks.h"
#include "component/LineControls.h"
#include "component/FormatLastError.h"
#include "component/NotifyGate.h"
#include "component/TraceLog.h"
#include "component/WorkerThreads.h"

namespace {

// Russian messages of OpenPort, in Windows-1251.
// "Порт уже открыт"
constexpr char kAlreadyOpen[] = "\xCF\xEE\xF0\xF2 \xF3\xE6\xE5 \xEE\xF2\xEA\xF0\xFB\xF2";
// "Ошибка открытия порта"
constexpr char kOpenFailed[] =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xEF\xEE\xF0\xF2\xE0";
// "Неверный указатель. "
constexpr char kNotADevice[] =
    "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF3\xEA\xE0\xE7\xE0\xF2\xE5\xEB\xFC. ";

enum class StopResult { Ended, TimedOut, WaitFailed };

// Why a port on another machine could not be opened, for the message that
// names it: in words a user acts on rather than the system's texts.
std::string NetworkReason(DWORD code, bool settings) {
    switch (code) {
        case ERROR_CONNECTION_REFUSED:
            return "connection refused";
        case WSAHOST_NOT_FOUND:
            return "unknown host";
        case ERROR_SEM_TIMEOUT:
            return "no answer within 5 s";
        case ERROR_HOST_UNREACHABLE:
            return "host unreachable";
        case ERROR_NETWORK_UNREACHABLE:
            return "network unreachable";
        case ERROR_BAD_PATHNAME:
            return "not a valid name (rfc2217://HOST:PORT or socket://HOST:PORT)";
        case ERROR_GEN_FAILURE:
            return "the connection was closed";
        case ERROR_TIMEOUT:
            return "the server did not answer the line's settings within 5 s";
        case ERROR_NOT_SUPPORTED:
            return settings ? "the server did not take the line's settings"
                            : "the server does not offer the COM-PORT option";
        default:
            break;
    }
    char text[256];
    std::string reason = FormatLastError(code, text, sizeof text) ? text : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The open's failure on a port on another machine: the usual message, the
// port's name and the reason; the last error stays the reason's code.
ECommsError NetworkOpenFailure(const std::string& port, bool settings) {
    const DWORD code = GetLastError();
    ECommsError failure(std::string(kOpenFailed) + " " + port + ": " +
                        NetworkReason(code, settings));
    SetLastError(code);
    return failure;
}

}  // namespace

namespace {

// Tells a worker thread to stop and waits for it within the component's
// limit. A thread that ended is freed here; one that did not is handed to the
// reaper, which keeps `handles` open until that thread has ended.
template <class Handles>
StopResult StopWorker(std::unique_ptr<TThread> thread, const std::shared_ptr<Handles>& handles,
                      DWORD purgeFlags) {
    SetEvent(handles->CloseEvent);
    PurgeComm(handles->Device, purgeFlags);
    const DWORD result =
        WaitForSingleObject(thread->Handle(), comm32_internal::TestHooks().CloseWaitMs.load());
    if (result == WAIT_OBJECT_0) return StopResult::Ended;  // `thread` is freed on the way out
    TThread::ReleaseWhenEnded(thread.release(), [kept = handles]() mutable { kept.reset(); });
    return result == WAIT_TIMEOUT ? StopResult::TimedOut : StopResult::WaitFailed;
}

// The one pattern of CloseReadThread and CloseWriteThread: trace, stop the
// thread within the limit, and trace a thread that did not end in time.
template <class Thread, class Handles>
void CloseWorker(std::unique_ptr<Thread>& thread, const std::shared_ptr<Handles>& handles,
                 DWORD purgeFlags, const char* closing, const char* notExiting,
                 comm32_internal::TraceLines& trace) {
    if (!thread) return;
    trace.LogMessage(closing);
    if (StopWorker(std::move(thread), handles, purgeFlags) == StopResult::TimedOut) {
        trace.LogMessage(notExiting);
    }
}

// A worker thread object, created suspended; a thread that cannot be created
// is traced with `failure` as the prefix and raised with it as the message.
template <class Thread>
std::unique_ptr<Thread> CreateWorker(const char* failure) {
    try {
        return std::make_unique<Thread>();
    } catch (...) {
        LogLastError(GetLastError(), failure);
        throw ECommsError(failure);
    }
}

// Gives a worker thread its copies of the three handles, starts it and sets
// its priority.
void StartWorker(TCommThread& thread, HANDLE device, HANDLE closeEvent, HWND window,
                 const std::shared_ptr<TNotifyGate>& gate, int priority) {
    thread.FCommHandle = device;
    thread.FCloseEvent = closeEvent;
    thread.FNotifyWindow = window;
    thread.FNotifyGate = gate;
    thread.Resume();
    thread.SetPriority(priority);
}

}  // namespace

TComm32::TComm32(TComponent* AOwner) : TComponent(AOwner), FState(std::make_unique<TState>()) {
    FState->FPortName = "COM2";
    FState->FLogName.clear();
    comm32_internal::EmptyLogFileName();
    FState->FCommHandle = nullptr;
    if (!(ComponentState() & csDesigning)) {
        FState->FNotifyWindow = AllocateHWnd([this](TMessage& Message) { NotifyWndProc(Message); });
    }
    FState->FNotifyGate = std::make_shared<TNotifyGate>(FState->FNotifyWindow);
    FState->FIntervalTimeout = DefaultReadInterval;
}

TComm32::~TComm32() {
    // An open port is closed first, so that no worker thread runs on for a
    // window that is gone. Nothing may leave a destructor: its trace lines
    // are dropped, and anything else is swallowed too.
    if (FState->FCommHandle) {
        try {
            comm32_internal::TraceLines trace(comm32_internal::TraceFailure::Drop);
            ClosePortSteps(trace);
        } catch (...) {
        }
    }
    // A thread left behind may still post: from here on its posts are
    // refused to it, and it frees what it meant to send. Every post that got
    // through before is in the queue for the sweep below.
    FState->FNotifyGate->Close();
    if (FState->FNotifyWindow) {
        // Data posted to the window and never dispatched is freed, not
        // delivered.
        MSG msg;
        while (PeekMessageA(&msg, FState->FNotifyWindow, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_COMMDATA && msg.lParam) {
                LocalFree(reinterpret_cast<HLOCAL>(msg.lParam));
            }
        }
        DeallocateHWnd(FState->FNotifyWindow);
        FState->FNotifyWindow = nullptr;
    }
}

bool TComm32::OpenPort() {
    if (FState->FCommHandle) throw ECommsError(kAlreadyOpen);

    if (!FState->FLogName.empty()) comm32_internal::OpenLogFile(FState->FLogName);

    auto handles = std::make_shared<TPortHandles>();
    HANDLE device = CreateFileA(FState->FPortName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    const bool network = IsNetworkPortNameA(FState->FPortName.c_str()) != FALSE;
    if (device == INVALID_HANDLE_VALUE) {
        if (network) throw NetworkOpenFailure(FState->FPortName, false);
        throw ECommsError(kOpenFailed);
    }
    handles->Device = device;  // closed with `handles` on every failure below

    if (GetFileType(device) != FILE_TYPE_CHAR) throw ECommsError(kNotADevice);

    // The results of the two settings are not examined: a device that refuses
    // one keeps what it had.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = static_cast<DWORD>(FState->FIntervalTimeout);
    SetCommTimeouts(device, &timeouts);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(device, &dcb);
    dcb.BaudRate = FState->FBaudRate;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;  // Bits and StopBits take no part
    comm32_internal::AskFlowControl(dcb, FState->FFlowControl);
    // A port on another machine whose server does not take the settings in
    // time would run at a speed nobody chose: the open fails instead.
    if (!comm32_internal::SetStateWithParity(device, dcb, FState->FParity) && network) {
        throw NetworkOpenFailure(FState->FPortName, true);
    }

    // The line controls the owner asked for; none asked, the device keeps its own.
    if (FState->FLowLatency) SetCommLowLatency(device, TRUE);  // nothing where the driver has none
    comm32_internal::ApplyAskedLine(device, FState->FDtr, SETDTR, CLRDTR, "SetDTR");
    comm32_internal::ApplyAskedLine(device, FState->FRts, SETRTS, CLRRTS, "SetRTS");

    handles->CloseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!handles->CloseEvent) {
        LogLastError(GetLastError(), "Unable to CreateEvent: ");
        return false;
    }

    // The modem lines' follower, for an owner that follows them on a device
    // that has them; made first, so that its failure leaves nothing started.
    std::unique_ptr<TModemThread> modem;
    if (FState->FOnModemChange && comm32_internal::FollowModemLines(device, handles->CloseEvent)) {
        modem = CreateWorker<TModemThread>("Unable to create Modem thread");
    }

    // A read thread already started when a later step fails is stopped before
    // the failure leaves OpenPort; the handles follow when `handles` goes.
    std::unique_ptr<TReadThread> reader;
    struct UndoRead {
        std::unique_ptr<TReadThread>& reader;
        const std::shared_ptr<TPortHandles>& handles;
        ~UndoRead() {
            if (!reader) return;
            // The failure being raised is the one to report: this line is dropped.
            comm32_internal::TraceLines trace(comm32_internal::TraceFailure::Drop);
            if (StopWorker(std::move(reader), handles, PURGE_RXABORT | PURGE_RXCLEAR) ==
                StopResult::TimedOut) {
                trace.LogMessage("Read thread not exiting.  Terminating it.");
            }
        }
    } undoRead{reader, handles};

    reader = CreateWorker<TReadThread>("Unable to create Read thread");
    StartWorker(*reader, device, handles->CloseEvent, FState->FNotifyWindow, FState->FNotifyGate,
                THREAD_PRIORITY_HIGHEST);

    // Set by the write thread once its queue exists; without it OpenPort
    // cannot wait for the queue and returns as soon as the thread is started.
    handles->QueueReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    std::unique_ptr<TWriteThread> writer =
        CreateWorker<TWriteThread>("Unable to create Write thread");
    writer->FQueueReady = handles->QueueReady;
    StartWorker(*writer, device, handles->CloseEvent, FState->FNotifyWindow, FState->FNotifyGate,
                THREAD_PRIORITY_ABOVE_NORMAL);

    // SendData right after OpenPort must find the write thread's queue: wait
    // until it exists, or the thread has ended without making it.
    if (handles->QueueReady) {
        const HANDLE waits[2] = {handles->QueueReady, writer->Handle()};
        WaitForMultipleObjects(2, waits, FALSE,
                               comm32_internal::TestHooks().QueueReadyWaitMs.load());
    }

    if (modem) {
        StartWorker(*modem, device, handles->CloseEvent, FState->FNotifyWindow, FState->FNotifyGate,
                    THREAD_PRIORITY_NORMAL);
    }

    FState->FCommHandle = device;
    FState->FCloseEvent = handles->CloseEvent;
    FState->FPortHandles = std::move(handles);
    FState->FReadThread = std::move(reader);
    FState->FWriteThread = std::move(writer);
    FState->FModemThread = std::move(modem);
    return true;
}

void TComm32::ClosePort() {
    if (!FState->FCommHandle) return;
    // A trace line that cannot be written (a log on a full disk, a name in
    // force with no log open) is raised only once the port is closed, so that
    // the port can always be closed; the first such failure is the one raised.
    comm32_internal::TraceLines trace(comm32_internal::TraceFailure::Collect);
    ClosePortSteps(trace);
    trace.RaiseCollected();
}

void TComm32::ClosePortSteps(comm32_internal::TraceLines& trace) {
    trace.LogMessage("Stopping the Comm");
    CloseReadThread(trace);
    CloseWriteThread(trace);
    CloseModemThread();
    // Closes the close event and the device, unless a thread left behind
    // still holds them; then they go when it ends.
    FState->FPortHandles.reset();
    FState->FCloseEvent = nullptr;
    FState->FCommHandle = nullptr;

    const bool closeLog = !FState->FLogName.empty();
    if (FState->FLogNamePending) {
        // A name given while the port was open takes effect now, before the
        // log of this opening is closed, so that a failure to close it
        // leaves the component consistent.
        FState->FLogNamePending = false;
        comm32_internal::SetLogFileName(FState->FPendingLogName);
        FState->FLogName = std::move(FState->FPendingLogName);
        FState->FPendingLogName.clear();
    }
    if (closeLog) trace.CloseLogFile();
}

void TComm32::CloseReadThread(comm32_internal::TraceLines& trace) {
    CloseWorker(FState->FReadThread, FState->FPortHandles, PURGE_RXABORT | PURGE_RXCLEAR,
                "Closing Read Thread ", "Read thread not exiting.  Terminating it.", trace);
}

void TComm32::CloseWriteThread(comm32_internal::TraceLines& trace) {
    CloseWorker(FState->FWriteThread, FState->FPortHandles, PURGE_TXABORT | PURGE_TXCLEAR,
                "Closing Write Thread", "Write thread not exiting.  Terminating it.", trace);
}

// Traces nothing: the close event is already set, and a modem thread that
// does not end in time is left to the reaper as the others are.
void TComm32::CloseModemThread() {
    if (FState->FModemThread) StopWorker(std::move(FState->FModemThread), FState->FPortHandles, 0);
}

void TComm32::SetLogName(const std::string& value) {
    if (FState->FCommHandle) {
        // While the port is open the log of this opening stays in force, for
        // this component's lines and its threads'; the new name follows when
        // ClosePort has closed that log.
        FState->FPendingLogName = value;
        FState->FLogNamePending = true;
        return;
    }
    comm32_internal::SetLogFileName(value);
    FState->FLogName = value;
}

std::string TComm32::DevicePath() const {
    // Asked with no room first, the platform says how much the path needs.
    std::string path(GetDevicePathA(FState->FPortName.c_str(), nullptr, 0), '\0');
    if (path.empty()) return path;
    path.resize(
        GetDevicePathA(FState->FPortName.c_str(), path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// ---- the properties: kept in the private state, read back as set ------------

uint32_t TComm32::BaudRate() const { return FState->FBaudRate; }
void TComm32::SetBaudRate(uint32_t value) { FState->FBaudRate = value; }
uint32_t TComm32::Bits() const { return FState->FBits; }
void TComm32::SetBits(uint32_t value) { FState->FBits = value; }
uint32_t TComm32::StopBits() const { return FState->FStopBits; }
void TComm32::SetStopBits(uint32_t value) { FState->FStopBits = value; }
const std::string& TComm32::CommPort() const { return FState->FPortName; }
void TComm32::SetCommPort(const std::string& value) { FState->FPortName = value; }
const std::string& TComm32::CommsLogFileName() const { return FState->FLogName; }
void TComm32::SetCommsLogFileName(const std::string& value) { SetLogName(value); }
int32_t TComm32::ReadInterval() const { return FState->FIntervalTimeout; }
void TComm32::SetReadInterval(int32_t value) { FState->FIntervalTimeout = value; }
bool TComm32::LowLatency() const { return FState->FLowLatency; }
void TComm32::SetLowLatency(bool value) { FState->FLowLatency = value; }
void TComm32::SetParity(TParity value) { FState->FParity = value; }
std::optional<TComm32::TParity> TComm32::Parity() const { return FState->FParity; }
void TComm32::SetFlowControl(TFlowControl value) { FState->FFlowControl = value; }
std::optional<TComm32::TFlowControl> TComm32::FlowControl() const { return FState->FFlowControl; }

TReceiveDataEvent TComm32::OnReceiveData() const { return FState->FOnReceiveData; }
void TComm32::SetOnReceiveData(TReceiveDataEvent value) {
    FState->FOnReceiveData = std::move(value);
}
TNotifyEvent TComm32::OnRequestHangup() const { return FState->FOnRequestHangup; }
void TComm32::SetOnRequestHangup(TNotifyEvent value) {
    FState->FOnRequestHangup = std::move(value);
}
TModemChangeEvent TComm32::OnModemChange() const { return FState->FOnModemChange; }
void TComm32::SetOnModemChange(TModemChangeEvent value) {
    FState->FOnModemChange = std::move(value);
}
