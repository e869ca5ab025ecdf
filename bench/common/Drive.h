// Runs the owner's loop for a workload: until the workload's condition holds,
// for as long as something still moves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/Impl.h"

namespace bench {

// Runs impl's loop until `done`; gives up (false) once `progress` has not
// changed for `quiet`.
bool RunWhileMoving(Impl& impl, const std::function<bool()>& done,
                    const std::function<uint64_t()>& progress,
                    std::chrono::milliseconds quiet = std::chrono::seconds(10));

}  // namespace bench
