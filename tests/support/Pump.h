// The owner's side of a test: runs the calling thread's message loop, as the
// user-interface thread would, until a condition holds or a limit passes.
// Between batches it sleeps in MsgWaitForMultipleObjects, so it never spins;
// extra handles (a thread handle, an event set by a helper thread) end a
// sleep too, for conditions that are not messages.
#pragma once

#include <functional>
#include <initializer_list>

#include "platform/Win32Internal.h"
#include "support/TestLimits.h"

namespace testsupport {

// Dispatches the calling thread's messages until `done` holds (checked after
// every message and every wake-up). False when `limitMs` passed first.
bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = kLimitMs,
               std::initializer_list<HANDLE> wake = {});

// Dispatches every message that is queued right now.
void PumpPending();

}  // namespace testsupport
