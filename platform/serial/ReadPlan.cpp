// Fixing a read's time-outs when it starts (the rules are in ReadPlan.h).
#include "platform/serial/ReadPlan.h"

#include <cstdint>

namespace platform {

ReadPlan::ReadPlan(const COMMTIMEOUTS& timeouts, size_t size) : size_(size) {
    const DWORD interval = timeouts.ReadIntervalTimeout;
    const DWORD multiplier = timeouts.ReadTotalTimeoutMultiplier;
    const DWORD constant = timeouts.ReadTotalTimeoutConstant;
    const bool totals = multiplier != 0 || constant != 0;
    if (!totals) {
        if (interval == MAXDWORD) {
            returnAtOnce_ = true;
        } else if (interval > 0) {
            atOnceIfAny_ = true;
            interval_ = std::chrono::milliseconds(interval);
        }
        return;  // all zero: only a full buffer completes it
    }
    if (interval == MAXDWORD && multiplier == MAXDWORD && constant != MAXDWORD) {
        // Whatever is there at once; otherwise the first byte, or nothing after `constant`.
        atOnceIfAny_ = true;
        completeOnFirstByte_ = true;
        total_ = std::chrono::milliseconds(constant);
        return;
    }
    if (interval > 0 && interval != MAXDWORD) interval_ = std::chrono::milliseconds(interval);
    const uint64_t total = static_cast<uint64_t>(multiplier) * size + constant;
    total_ = std::chrono::milliseconds(total);
}

}  // namespace platform
