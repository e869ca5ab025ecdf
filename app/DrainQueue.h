// Dispatches every message waiting in the calling thread's platform queue and
// returns when it is empty. Never waits. An exception thrown by a window
// procedure leaves it; the messages behind stay queued for the next call.
#pragma once

void DrainThreadQueue();
