/*
 * Repeats the owner's loop in slices of `quiet` until the condition holds or one slice passes
 * without progress.
 */
#include "common/Drive.h"

namespace bench {

bool RunWhileMoving(Impl& impl, const std::function<bool()>& done,
                    const std::function<uint64_t()>& progress, std::chrono::milliseconds quiet) {
    for (;;) {
        const uint64_t before = progress();
        if (impl.runUntil(done, quiet)) return true;
        if (progress() == before) return false;
    }
}

}  // namespace bench
