// The component's line controls: DTR and RTS, the break, the modem lines'
// states, and the modem thread that follows their changes for the owner.
#include "component/LineControls.h"

#include <chrono>
#include <string>
#include <thread>

#include "component/Comm32.h"
#include "component/Misc.h"
#include "component/WorkerThreads.h"

namespace {

constexpr DWORD kAllLines = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;

// How long a break waits for the write thread to hand over what was queued
// before it: the write thread's own limit for a write that does not move.
constexpr DWORD BreakDrainMs = 5000;

// The system's text for the last error, without its line end.
std::string LastErrorText() {
    char text[256];
    std::string reason = FormatLastError(GetLastError(), text, sizeof text) ? text : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason;
}

}  // namespace

namespace comm32_internal {

void RaiseLineFailure(const char* operation) {
    throw ECommsError(std::string(operation) + ": " + LastErrorText());
}

void ApplyLine(HANDLE device, const std::optional<bool>& value, DWORD on, DWORD off,
               const char* operation) {
    if (value && !EscapeCommFunction(device, *value ? on : off)) RaiseLineFailure(operation);
}

void ApplyAskedLine(HANDLE device, const std::optional<bool>& value, DWORD on, DWORD off,
                    const char* operation) {
    if (!value || EscapeCommFunction(device, *value ? on : off)) return;
    if (GetLastError() != ERROR_NOT_SUPPORTED) RaiseLineFailure(operation);
    LogLastError(GetLastError(), (std::string(operation) + " skipped: ").c_str());
}

bool FollowModemLines(HANDLE device, HANDLE closeEvent) {
    DWORD status = 0;
    // A wait of no length only starts the following.
    return WaitCommModemChange(device, kAllLines, closeEvent, 0, &status) != WAIT_FAILED;
}

}  // namespace comm32_internal

using comm32_internal::ApplyLine;
using comm32_internal::RaiseLineFailure;

bool TComm32::SetModemSignal(int Signal) { return SetModemWaitSignal(Signal) != FALSE; }

void TComm32::SetDTR(bool value) {
    if (FCommHandle) ApplyLine(FCommHandle, value, SETDTR, CLRDTR, "SetDTR");
    FDtr = value;
}

void TComm32::SetRTS(bool value) {
    if (FCommHandle) ApplyLine(FCommHandle, value, SETRTS, CLRRTS, "SetRTS");
    FRts = value;
}

void TComm32::SendBreak(DWORD Milliseconds) {
    if (!FCommHandle) throw ECommsError("SendBreak: the port is not open");
    // The break takes its place among the sends: what SendData queued before
    // goes out first (the owner, here, queues nothing meanwhile), and the
    // device waits for its own queue before the line goes to the break. A far
    // side that holds the output back fails the call, never holds it.
    const char* const notOut = "SendBreak: the output queued before the break did not go out";
    if (Drain(BreakDrainMs) == WAIT_TIMEOUT) throw ECommsError(notOut);
    if (!SetCommBreak(FCommHandle)) {
        if (GetLastError() == ERROR_TIMEOUT) throw ECommsError(notOut);
        RaiseLineFailure("SendBreak");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    if (!ClearCommBreak(FCommHandle)) RaiseLineFailure("SendBreak");
}

DWORD TComm32::GetModemStatus() {
    if (!FCommHandle) throw ECommsError("GetModemStatus: the port is not open");
    DWORD status = 0;
    if (!GetCommModemStatus(FCommHandle, &status)) RaiseLineFailure("GetModemStatus");
    return status;
}

void TComm32::DoModemChange(DWORD Status) {
    if (!FOnModemChange) return;
    const TModemChangeEvent handler = FOnModemChange;
    handler(this, Status);
}

void TModemThread::Execute() {
    for (;;) {
        DWORD status = 0;
        // The close event ends the wait; a device that goes ends it too.
        const DWORD result =
            WaitCommModemChange(FCommHandle, kAllLines, FCloseEvent, INFINITE, &status);
        if (result != WAIT_OBJECT_0 + 1) return;
        if (PostToOwner(*FNotifyGate, FCloseEvent, WM_MODEMCHANGE, status, 0) !=
            TOwnerPost::Posted) {
            return;
        }
    }
}
