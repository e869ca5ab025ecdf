// timer: how late this machine's kernel timers fire, for a poll(2) of 1 and
// of 25 ms on a thread with the default timer slack. Every read interval is
// run by such a timer, so this lateness is a floor under any implementation's
// rtt beyond its read interval, on top of the round trip itself.
#include <poll.h>

#include <vector>

#include "common/Clock.h"
#include "common/Percentiles.h"
#include "common/Report.h"
#include "common/Workloads.h"

namespace bench {

int RunTimer(Impl& impl, const Options& options) {
    Report report(impl.name(), "timer");
    for (const int ms : {1, 25}) {
        std::vector<int64_t> late;
        const int count = ms == 1 ? options.count : options.count / 10 + 1;
        for (int i = 0; i < count; ++i) {
            const int64_t start = NowNs();
            ::poll(nullptr, 0, ms);
            late.push_back(NowNs() - start - ms * 1000000LL);
        }
        const std::string name = "late" + std::to_string(ms);
        report.add(name + "_p50_us", static_cast<double>(Percentile(late, 0.5)) / 1e3)
            .add(name + "_p99_us", static_cast<double>(Percentile(late, 0.99)) / 1e3);
    }
    report.print();
    return 0;
}

}  // namespace bench
