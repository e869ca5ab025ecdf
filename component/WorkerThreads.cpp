// What both worker threads share: how they trace and how they ask the owner
// to hang up.
#include "component/WorkerThreads.h"

#include <string>

#include "component/Comm32.h"
#include "component/TraceLog.h"

namespace {

// The fixed line for a device call that fails with ERROR_INVALID_HANDLE,
// written instead of the system's text for that code.
constexpr char kInvalidHandleLine[] =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";

}  // namespace

void TCommThread::LogMessage(const char* text) {
    comm32_internal::TraceLines(comm32_internal::TraceFailure::Drop).LogMessage(text);
}

void TCommThread::LogLastError(DWORD code, const char* prefix) {
    comm32_internal::TraceLines(comm32_internal::TraceFailure::Drop).LogLastError(code, prefix);
}

bool TCommThread::TraceCallFailure(DWORD code, const char* prefix) {
    if (code == ERROR_INVALID_HANDLE) {
        LogMessage(kInvalidHandleLine);
        return true;
    }
    LogLastError(code, prefix);
    return false;
}

void TCommThread::TraceWaitFailure(DWORD result, const char* failedPrefix) {
    if (result == WAIT_FAILED) {
        LogLastError(GetLastError(), failedPrefix);
    } else {
        LogMessage(("Unexpected Wait return value " + std::to_string(result)).c_str());
    }
    PostRequestHangup();
}

bool TCommThread::PostRequestHangup() {
    // Waits for room at a full queue, as data does: a lost request would leave
    // the owner unaware that the port failed.
    return PostToOwner(*FNotifyGate, FCloseEvent, WM_REQUESTHANGUP, 0, 0,
                       [this] { HangupWaitsForRoom(); }) == TOwnerPost::Posted;
}
