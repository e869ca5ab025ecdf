// Worker threads over the platform's CreateThread: created suspended, started
// by Resume, freed by a destructor that waits for the run body to end.
#include "classlib/Threads.h"

#include "classlib/SysUtils.h"
#include "classlib/ThreadsInternal.h"

namespace {

thread_local bool tInThreadBody = false;
std::atomic<classlib_internal::RunBodyStartHook> gRunBodyStart{nullptr};

}  // namespace

bool classlib_internal::InThreadBody() { return tInThreadBody; }

void classlib_internal::SetRunBodyStartHook(RunBodyStartHook hook) { gRunBodyStart = hook; }

TThread::TThread(bool CreateSuspended) {
    if (!CreateSuspended) {
        throw Exception("TThread: a thread must be created suspended and started with Resume");
    }
    FHandle = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &FThreadID);
    if (!FHandle) {
        // The caller reads the reason with GetLastError: nothing below touches it.
        throw Exception("Thread creation error: " + std::to_string(GetLastError()));
    }
}

TThread::~TThread() {
    if (!FHandle) return;
    if (WaitForSingleObject(FHandle, 0) != WAIT_OBJECT_0) {
        // A thread that never started skips its run body; one that runs is
        // waited for without limit, as the class library does. Owners that
        // must not wait use ReleaseWhenEnded instead.
        Terminate();
        ResumeThread(FHandle);
        WaitForSingleObject(FHandle, INFINITE);
    }
    CloseHandle(FHandle);
}

void TThread::Resume() { ResumeThread(FHandle); }

int TThread::Priority() const { return GetThreadPriority(FHandle); }

void TThread::SetPriority(int priority) { SetThreadPriority(FHandle, priority); }

DWORD TThread::ThreadProc(LPVOID parameter) {
    auto* thread = static_cast<TThread*>(parameter);
    tInThreadBody = true;
    if (!thread->Terminated()) {
        try {
            if (const auto hook = gRunBodyStart.load()) hook(*thread);
            thread->Execute();
        } catch (...) {
            // A run body reports its own failures; nothing may leave the thread.
        }
    }
    return 0;
}
