// Room app/loop/: what the program's own loops are built of (the console's,
// the port watch's, the window's queue pump): dispatching the thread's
// queued messages, and signals read as a descriptor.
//
// Dispatches the messages waiting in the calling thread's platform queue, at
// most `limit` of them, and returns when the queue is empty or the limit is
// reached: how many it dispatched (fewer than `limit`: the queue is empty).
// Never waits. An exception thrown by a window procedure leaves it;
// the messages behind stay queued for the next call. (Dispatching, not
// draining: TComm32::Drain waits for the port's output to be sent.)
#pragma once

#include <cstddef>
#include <limits>

std::size_t DispatchThreadQueue(std::size_t limit = std::numeric_limits<std::size_t>::max());
