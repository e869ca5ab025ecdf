// rx: the far side streams the pattern as fast as the pty takes it; the owner
// receives and checks every byte.
#include "common/Report.h"
#include "common/Streaming.h"
#include "common/Workloads.h"

namespace bench {

int RunRx(Impl& impl, const Options& options) {
    const StreamResult r =
        StreamToPorts(impl, 1, options.bytes, 1 << 20, options.interval, options.text);
    Report report(impl.name(), "rx");
    if (options.text) report.add("pattern", "text");
    if (!r.opened) {
        report.add("error", "open_failed").print();
        return 1;
    }
    const double mb = static_cast<double>(r.received) / 1e6;
    report.add("bytes", static_cast<double>(options.bytes))
        .add("mbps", r.wallNs > 0 ? mb / (static_cast<double>(r.wallNs) / 1e9) : 0)
        .add("cpu_ms_per_mb", static_cast<double>(r.cpuNs) / 1e6 / mb)
        .add("lost", static_cast<double>(r.lost))
        .add("bad", static_cast<double>(r.bad))
        .add("complete", r.complete ? "yes" : "no")
        .print();
    return r.complete && r.lost == 0 && r.bad == 0 ? 0 : 1;
}

}  // namespace bench
