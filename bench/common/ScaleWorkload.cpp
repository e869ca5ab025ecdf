// scale: many ports at once, all streaming rx: aggregate throughput and CPU
// time per MB received. The bytes are split evenly over the ports.
#include "common/Report.h"
#include "common/Streaming.h"
#include "common/Workloads.h"

namespace bench {

int RunScale(Impl& impl, const Options& options) {
    const uint64_t each = options.bytes / static_cast<uint64_t>(options.ports);
    const StreamResult r = StreamToPorts(impl, options.ports, each, each, options.interval);
    Report report(impl.name(), "scale");
    report.add("ports", options.ports);
    if (!r.opened) {
        report.add("error", "open_failed").print();
        return 1;
    }
    const double mb = static_cast<double>(r.received) / 1e6;
    report.add("mbps", r.wallNs > 0 ? mb / (static_cast<double>(r.wallNs) / 1e9) : 0)
        .add("cpu_ms_per_mb", static_cast<double>(r.cpuNs) / 1e6 / mb)
        .add("lost", static_cast<double>(r.lost))
        .add("bad", static_cast<double>(r.bad))
        .add("complete", r.complete ? "yes" : "no")
        .print();
    return r.complete && r.lost == 0 && r.bad == 0 ? 0 : 1;
}

}  // namespace bench
