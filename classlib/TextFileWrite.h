// How the text file's buffer reaches its descriptor: a disk file is written
// in full, for as long as that takes; a pipe or a character device only for as
// long as the caller allows, since a reader that stops taking output would
// otherwise hold the writer (and every lock it holds) for ever.
//
// Internal to the class library; not installed.
#pragma once

#include <cstddef>

namespace classlib_internal {

struct TWriteOutcome {
    size_t written = 0;  // bytes the descriptor took
    int error = 0;       // errno of the failure that ended the write; 0: none
};

// Every byte, waiting as long as the descriptor makes the caller wait: for a
// disk file (or a block device), which never raises a signal. A descriptor
// that takes nothing (a write of 0 bytes) fails with ENOSPC.
TWriteOutcome WriteWaiting(int fd, const char* data, size_t size);

// On a descriptor that does not block: as many bytes as it takes within
// `limitMs` (0: only what it takes at once), waiting for room in poll() and
// never longer than that. Fewer than `size` bytes without an error means the
// limit passed first. Never raises a signal in the calling thread: a pipe
// without a reader fails with EPIPE instead of ending the program with
// SIGPIPE. A descriptor that takes nothing fails with ENOSPC.
TWriteOutcome WriteWithin(int fd, const char* data, size_t size, int limitMs);

}  // namespace classlib_internal
