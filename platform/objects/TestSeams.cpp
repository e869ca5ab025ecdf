// The test-only faults of the platform's object calls, one slot per kind of
// call, kept per thread so that a fault reaches only the thread that armed it.
#include "platform/objects/TestSeams.h"

namespace platform::testseams {
namespace {

struct Fault {
    bool armed = false;
    unsigned skip = 0;
    DWORD error = 0;
};

thread_local Fault tFaults[2];

Fault& slot(Call call) { return tFaults[call == Call::CreateEvent ? 0 : 1]; }

}  // namespace

void FailNextCall(Call call, DWORD error, unsigned skip) { slot(call) = Fault{true, skip, error}; }

void ClearFaults() {
    for (Fault& fault : tFaults) fault = Fault{};
}

bool TakeFault(Call call) {
    Fault& fault = slot(call);
    if (!fault.armed) return false;
    if (fault.skip > 0) {
        --fault.skip;
        return false;
    }
    fault.armed = false;
    SetLastError(fault.error);
    return true;
}

}  // namespace platform::testseams
