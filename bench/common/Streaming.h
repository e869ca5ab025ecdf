// Streams the pattern from the far side into `ports` ports at once, each port
// its own pty pair, until every port has received `bytesEach` bytes. The far
// side sends `slack` bytes more to each, so that no reader waits for the end
// of the stream (an inter-byte interval) inside the measured time. `text`
// streams the printable pattern (ByteStream's text) instead of every byte value.
#pragma once

#include <cstdint>

#include "common/Impl.h"

namespace bench {

struct StreamResult {
    bool opened = false;    // every port opened
    bool complete = false;  // every port reached bytesEach
    uint64_t received = 0;  // over all ports, when the last one reached bytesEach
    uint64_t lost = 0;      // bytes short of bytesEach, over the ports that fell short
    uint64_t bad = 0;       // bytes that differ from the pattern
    int64_t wallNs = 0;     // from the stream's start until the last port reached bytesEach
    int64_t cpuNs = 0;      // process CPU time meanwhile, less the far side's
};

StreamResult StreamToPorts(Impl& impl, int ports, uint64_t bytesEach, uint64_t slack,
                           int readIntervalMs, bool text = false);

}  // namespace bench
