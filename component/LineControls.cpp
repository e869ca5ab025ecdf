// The component's line controls: DTR and RTS, the break, the modem lines'
// states, and the modem thread that follows their changes for the owner.
#include "component/LineControls.h"

#include <chrono>
#include <string>
#include <thread>

#include "component/Comm32.h"
#include "component/Comm32State.h"
#include "component/FormatLastError.h"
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

void AskFlowControl(DCB& dcb, const std::optional<TComm32::TFlowControl>& flow) {
    if (!flow) return;
    const bool rtsCts = *flow == TComm32::TFlowControl::RtsCts;
    const bool xonXoff = *flow == TComm32::TFlowControl::XonXoff;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    if (xonXoff) {
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
}

bool SetStateWithParity(HANDLE device, DCB dcb, const std::optional<TComm32::TParity>& parity) {
    if (!parity) return SetCommState(device, &dcb) != FALSE;
    static constexpr BYTE kParities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    const BYTE own = dcb.Parity;
    const DWORD ownCheck = dcb.fParity;
    dcb.Parity = kParities[static_cast<size_t>(*parity)];
    dcb.fParity = *parity != TComm32::TParity::None;
    if (SetCommState(device, &dcb)) {
        // A pseudo-terminal drops a parity silently when the setting changes
        // anything else: what the device took is read back.
        DCB taken{};
        taken.DCBlength = sizeof taken;
        if (!GetCommState(device, &taken) || taken.Parity == dcb.Parity) return true;
    } else {
        // ...and refuses the whole setting when the parity is all it
        // changes: the rest still goes in, as the DTR asked of it is skipped.
        dcb.Parity = own;
        dcb.fParity = ownCheck;
        if (!SetCommState(device, &dcb)) return false;  // refused for a reason of its own
    }
    LogLastError(ERROR_NOT_SUPPORTED, "SetParity skipped: ");
    return true;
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
    if (FState->FCommHandle) ApplyLine(FState->FCommHandle, value, SETDTR, CLRDTR, "SetDTR");
    FState->FDtr = value;
}

void TComm32::SetRTS(bool value) {
    if (FState->FCommHandle) ApplyLine(FState->FCommHandle, value, SETRTS, CLRRTS, "SetRTS");
    FState->FRts = value;
}

void TComm32::SendBreak(DWORD Milliseconds) {
    if (!FState->FCommHandle) throw ECommsError("SendBreak: the port is not open");
    // The break takes its place among the sends: what SendData queued before
    // goes out first (the owner, here, queues nothing meanwhile), and the
    // device waits for its own queue before the line goes to the break. A far
    // side that holds the output back fails the call, never holds it.
    const char* const notOut = "SendBreak: the output queued before the break did not go out";
    if (Drain(BreakDrainMs) == WAIT_TIMEOUT) throw ECommsError(notOut);
    if (!SetCommBreak(FState->FCommHandle)) {
        if (GetLastError() == ERROR_TIMEOUT) throw ECommsError(notOut);
        RaiseLineFailure("SendBreak");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    if (!ClearCommBreak(FState->FCommHandle)) RaiseLineFailure("SendBreak");
}

DWORD TComm32::GetModemStatus() {
    if (!FState->FCommHandle) throw ECommsError("GetModemStatus: the port is not open");
    DWORD status = 0;
    if (!GetCommModemStatus(FState->FCommHandle, &status)) RaiseLineFailure("GetModemStatus");
    return status;
}

TComm32::TLineSettings TComm32::GetLineSettings() {
    if (!FState->FCommHandle) throw ECommsError("GetLineSettings: the port is not open");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(FState->FCommHandle, &dcb)) RaiseLineFailure("GetLineSettings");
    TLineSettings line;
    line.BaudRate = dcb.BaudRate;
    line.DataBits = dcb.ByteSize;
    switch (dcb.Parity) {
        case ODDPARITY:
            line.Parity = TParity::Odd;
            break;
        case EVENPARITY:
            line.Parity = TParity::Even;
            break;
        case MARKPARITY:
            line.Parity = TParity::Mark;
            break;
        case SPACEPARITY:
            line.Parity = TParity::Space;
            break;
        default:
            line.Parity = TParity::None;
            break;
    }
    line.StopBits = dcb.StopBits == ONESTOPBIT ? 1 : 2;
    line.FlowControl = dcb.fOutxCtsFlow        ? TFlowControl::RtsCts
                       : dcb.fOutX && dcb.fInX ? TFlowControl::XonXoff
                                               : TFlowControl::None;
    return line;
}

void TComm32::DoModemChange(DWORD Status) {
    if (!FState->FOnModemChange) return;
    const TModemChangeEvent handler = FState->FOnModemChange;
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
