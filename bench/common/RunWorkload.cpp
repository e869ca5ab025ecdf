/*
 * Picks the workload function by an exact match on options.workload and passes its result through;
 * a name that matches none is reported on standard error and gives 2.
 */
#include <cstdio>

#include "common/Workloads.h"

namespace bench {

int RunWorkload(Impl& impl, const Options& options) {
    const std::string& w = options.workload;
    if (w == "rx") return RunRx(impl, options);
    if (w == "tx") return RunTx(impl, options);
    if (w == "rtt") return RunRoundTrip(impl, options);
    if (w == "sendlat") return RunSendLatency(impl, options);
    if (w == "idle") return RunIdle(impl, options);
    if (w == "scale") return RunScale(impl, options);
    if (w == "timer") return RunTimer(impl, options);
    std::fprintf(stderr, "unknown workload %s\n", w.c_str());
    return 2;
}

}  // namespace bench
