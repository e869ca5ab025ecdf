// The read time-out rules of a serial device, as a value: fixed from the
// COMMTIMEOUTS in force when a read starts, it says when the read completes
// and until when it may wait. It always completes with success and the bytes
// it has; time-outs never fail a read.
//
// The regimes (milliseconds; "totals" are the multiplier and the constant):
// - interval > 0, no totals: whatever is waiting at the call completes it at
//   once; otherwise it waits for a first byte without limit, then completes
//   when the buffer is full or `interval` passes after a byte with no further
//   byte. It never completes with 0 bytes.
// - MAXDWORD interval, no totals: completes at the call with whatever is
//   there, possibly nothing.
// - all zero: completes only when the buffer is full.
// - totals: a deadline of multiplier * size + constant after the start, with
//   the interval (when neither 0 nor MAXDWORD) running after each byte as
//   well; whichever ends first completes it, with 0 bytes if none came.
// - MAXDWORD interval and multiplier, constant below MAXDWORD: whatever is
//   waiting at the call; otherwise the first byte, or nothing after `constant`.
//
// A pure value: no clock is read, every time is passed in, so the rules can be
// tested without a device. The queries run on the engine's every turn, so
// they are inline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/Win32Internal.h"

namespace platform {

class ReadPlan {
  public:
    using Clock = std::chrono::steady_clock;

    ReadPlan() = default;
    // A read of `size` bytes under `timeouts`, started at the time `now()`
    // gives. The clock is read only when a total time-out applies, so an
    // untimed read costs no clock reading.
    template <class Now>
    ReadPlan(const COMMTIMEOUTS& timeouts, size_t size, Now&& now) : ReadPlan(timeouts, size) {
        if (total_) deadline_ = now() + *total_;
    }

    // At the call, after taking what was waiting (`done` bytes): whether the
    // read completes at once rather than going pending.
    bool completesAtCall(size_t done) const {
        return done == size_ || returnAtOnce_ || (atOnceIfAny_ && done > 0);
    }

    // While pending, after more bytes came (`done` in all): whether the read
    // completes now.
    bool completesOnBytes(size_t done) const {
        return done == size_ || (completeOnFirstByte_ && done > 0);
    }

    // When a time-out ends the read: the earlier of the total deadline and the
    // interval's end after the last byte (`lastByte`, with `done` > 0). None
    // while nothing but bytes can complete it.
    std::optional<Clock::time_point> due(size_t done,
                                         std::optional<Clock::time_point> lastByte) const {
        std::optional<Clock::time_point> at = deadline_;
        if (done > 0 && lastByte && interval_.count() > 0) {
            const Clock::time_point end = *lastByte + interval_;
            if (!at || end < *at) at = end;
        }
        return at;
    }

    // Whether a time-out has ended the read by `now`.
    bool expired(size_t done, std::optional<Clock::time_point> lastByte,
                 Clock::time_point now) const {
        const std::optional<Clock::time_point> at = due(done, lastByte);
        return at && now >= *at;
    }

  private:
    // The rules alone; a total time-out is left in `total_`.
    ReadPlan(const COMMTIMEOUTS& timeouts, size_t size);

    size_t size_ = 0;
    bool returnAtOnce_ = false;              // MAXDWORD interval, no totals: whatever is there
    bool atOnceIfAny_ = false;               // at the call, any waiting byte completes it
    bool completeOnFirstByte_ = false;       // later too, the first byte completes it
    std::chrono::milliseconds interval_{0};  // 0: no inter-byte limit
    std::optional<std::chrono::milliseconds> total_;  // from the start to the deadline
    std::optional<Clock::time_point> deadline_;
};

}  // namespace platform
