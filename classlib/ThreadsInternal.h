// What the class library knows about its own threads, for the parts of the
// program that must behave differently inside a run body, and for tests.
#pragma once

#include "platform/Win32Internal.h"

class TThread;

namespace classlib_internal {

// True on a thread whose run body is a TThread's Execute. Such a thread must
// never raise: its errors are reported by other means.
bool InThreadBody();

// Waits until every thread handed to TThread::ReleaseWhenEnded has ended and
// been released (its clean-up run). False when the limit passed first.
bool WaitForReleasedThreads(DWORD milliseconds);

// Test seam: when set, runs on each thread's own thread right before its run
// body, with the thread object; a test may block there, with a limit, to
// stand for a thread that the system starts late. The product never sets it.
using RunBodyStartHook = void (*)(TThread& thread);
void SetRunBodyStartHook(RunBodyStartHook hook);

// How many threads have been handed to TThread::ReleaseWhenEnded so far: a
// thread that did not end within its owner's stop limit. Tests compare it
// before and after a close.
size_t ThreadsHandedOver();

}  // namespace classlib_internal
