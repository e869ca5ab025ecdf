// Line errors reported as data: a comm event is turned into a one-line text
// that reaches the owner through the same message as received bytes.
#include <cstring>
#include <string>

#include "component/Comm32.h"
#include "component/LineErrorReport.h"
#include "component/OwnerPost.h"
#include "component/WorkerTrace.h"

namespace {

// Every report travels in a block of this size, whatever its length.
constexpr SIZE_T ReportBlockSize = 256;

}  // namespace

bool TReadThread::HandleCommEvent(OVERLAPPED* CommOverlapped, DWORD& EventMask, bool FetchResult) {
    auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, ReportBlockSize));
    if (!block) {
        LogLastError(GetLastError(), "LocalAlloc: ");
        return false;
    }
    if (FetchResult) {
        DWORD unused = 0;
        if (!GetOverlappedResult(FCommHandle, CommOverlapped, &unused, FALSE)) {
            const DWORD code = GetLastError();
            if (code == ERROR_INVALID_HANDLE) {
                LogMessage(kInvalidHandleLine);
            } else {
                LogLastError(code, "Unexpected GetOverlappedResult for WaitCommEvent: ");
            }
            LocalFree(block);
            return false;
        }
    }
    if ((EventMask & EV_ERR) == 0) {
        LogMessage(("Unexpected comm event " + std::to_string(EventMask)).c_str());
        LocalFree(block);
        return false;
    }
    DWORD errorFlags = 0;
    if (!ClearCommError(FCommHandle, &errorFlags, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_INVALID_HANDLE) {
            LogMessage(kInvalidHandleLine);
        } else {
            LogLastError(code, "ClearCommError: ");
        }
        LocalFree(block);
        return false;
    }
    const std::string report = LineErrorReport(errorFlags);
    std::memcpy(block, report.c_str(), report.size() + 1);
    // A report that cannot be posted is lost, but the thread goes on.
    if (!PostReceiveData(block, static_cast<DWORD>(report.size()))) LocalFree(block);
    return true;
}

bool TReadThread::PostReceiveData(void* Block, DWORD Count) {
    // At a full queue this waits for room rather than drop the bytes.
    switch (PostToOwner(*FNotifyGate, FCloseEvent, WM_COMMDATA, Count,
                        reinterpret_cast<LPARAM>(Block))) {
        case TOwnerPost::Posted:
            return true;
        case TOwnerPost::Closing:
            FCloseSeen = true;  // the port is closing: not a failure
            return false;
        case TOwnerPost::Failed:
            break;
    }
    return false;
}
