// Events, waits and thread handles.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Win32Internal.h"
#include "support/TestLimits.h"

namespace {

// These tests check the event, wait and thread calls through their return values, with
// GetLastError read straight after a failure. Handle closes what it owns at the end of its scope
// and converts to HANDLE, so it can be passed directly to the calls. Where threads take part,
// joins, suspended starts or a final set after the racing loop make the last answer certain,
// whatever the scheduling.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE value) : h(value) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    operator HANDLE() const { return h; }
};

HANDLE manualEvent(bool set = false) { return CreateEventA(nullptr, TRUE, set, nullptr); }

TEST(Wait, TimesOutWhenNothingIsSet) {
    Handle e(manualEvent());
    // A limit of 0 only looks, while 20 really waits; both must report a time-out and not a
    // failure.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
}

TEST(Wait, ManualResetStaysSetAutoResetIsConsumed) {
    Handle manual(manualEvent(true));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    Handle automatic(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    // The wait before this one reset the event as it succeeded, so there is nothing left to see.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

// A zero-limit look at one event, set here or by a thread that has ended, sees
// it; an auto-reset event is consumed by the look that sees it.
TEST(Wait, AZeroLimitLookSeesAnEventSetHereOrElsewhere) {
    for (const bool manual : {true, false}) {
        for (const bool elsewhere : {false, true}) {
            SCOPED_TRACE(std::string(manual ? "manual" : "auto") + ", set " +
                         (elsewhere ? "by another thread" : "here"));
            Handle e(CreateEventA(nullptr, manual, FALSE, nullptr));
            EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
            if (elsewhere) {
                std::thread setter([&] { SetEvent(e); });
                // The join guarantees that SetEvent has returned before the look, so a miss could
                // not be put down to timing.
                setter.join();
            } else {
                SetEvent(e);
            }
            EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        }
    }
}

// Zero-limit looks racing with sets and resets: every look gives one of the two
// answers, and the look after the last set sees it.
TEST(Wait, ZeroLimitLooksRacingWithSetAndResetSeeAStateThatWas) {
    Handle e(manualEvent());
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 2000; ++i) {
            SetEvent(e);
            ResetEvent(e);
        }
        // Each pass of the loop ends with a reset, so this extra set fixes the final state. It
        // comes before done, and the look after the join must therefore find the event set.
        SetEvent(e);
        done = true;
    });
    while (!done) {
        const DWORD result = WaitForSingleObject(e, 0);
        ASSERT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT) << result;
    }
    toggler.join();
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
}

TEST(Wait, LowestIndexWinsWhenSeveralAreSet) {
    Handle a(manualEvent()), b(manualEvent(true)), c(manualEvent(true));
    HANDLE list[] = {a, b, c};
    // Events 1 and 2 are set, so index 1 wins. They are manual-reset and stay set, yet once event
    // 0 is set as well the second wait returns index 0.
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, INFINITE), WAIT_OBJECT_0);
}

TEST(Wait, SetFromAnotherThreadWakesAnInfiniteWait) {
    Handle a(manualEvent()), b(manualEvent());
    HANDLE list[] = {a, b};
    // The set may come before or after the main thread begins to wait; either way the wait must
    // end with index 1.
    std::thread setter([&] { SetEvent(b); });
    EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(Wait, ClosedUnknownOrWrongHandleFailsWithInvalidHandle) {
    // A plain HANDLE, because the test closes it by hand and Handle would close it again.
    HANDLE e = manualEvent();
    ASSERT_TRUE(CloseHandle(e));
    // Clears the last error so that the code read below must come from the failed wait.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x12345)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Wait, BadArgumentsFailWithInvalidParameter) {
    EXPECT_EQ(WaitForMultipleObjects(2, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    Handle e(manualEvent(true));
    HANDLE list[] = {e};
    // Waiting for all handles is refused as an argument, even though the only event in the list is
    // set and the wait could be met at once.
    EXPECT_EQ(WaitForMultipleObjects(1, list, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Wait, HandleValuesAreNeverReused) {
    HANDLE first = manualEvent();
    CloseHandle(first);
    // Each new handle is closed at once, which would give a scheme that recycles freed values many
    // chances to hand out the first again. Without reuse, a stale handle cannot come to name a
    // newer object.
    for (int i = 0; i < 100; ++i) {
        HANDLE next = manualEvent();
        EXPECT_NE(next, first);
        CloseHandle(next);
    }
}

// Returns its parameter as the exit code, so a 7 passed to CreateThread should come back from
// GetExitCodeThread.
DWORD exitWith(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(Thread, HandleIsSignalledWhenTheThreadEnds) {
    DWORD id = 0;
    // Starting suspended keeps the thread from ending before the checks for a time-out and
    // STILL_ACTIVE.
    Handle t(
        CreateThread(nullptr, 0, exitWith, reinterpret_cast<LPVOID>(7), CREATE_SUSPENDED, &id));
    ASSERT_NE(t.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);  // still suspended
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 means the thread was
    // suspended once and now runs.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, testsupport::kLimitMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
}

TEST(Thread, PriorityIsRecordedEvenWhenTheKernelRefusesARaise) {
    Handle t(CreateThread(nullptr, 0, exitWith, nullptr, CREATE_SUSPENDED, nullptr));
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
    // The thread was suspended while its priority was set and read, so it could not end in
    // between. It has to be resumed to finish before its handle is closed.
    ResumeThread(t);
    EXPECT_EQ(WaitForSingleObject(t, testsupport::kLimitMs), WAIT_OBJECT_0);
}

TEST(Thread, LastErrorIsPerThread) {
    SetLastError(1234);
    std::thread other([] {
        // A new thread starts at 0, not at its creator's 1234, and the 99 it sets next must not
        // reach the creator.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(99);
    });
    other.join();
    EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
