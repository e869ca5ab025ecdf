// rtt: the owner sends an 8-byte line ending in CR LF, the far side echoes it,
// and the owner waits until the 8 bytes are back through its receiver.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Echoer.h"
#include "common/Percentiles.h"
#include "common/Report.h"
#include "common/Workloads.h"
#include "support/Pty.h"

namespace bench {

namespace {
constexpr int kWarmUp = 20;
}  // namespace

int RunRoundTrip(Impl& impl, const Options& options) {
    testsupport::Pty pty;
    Report report(impl.name(), "rtt");
    if (impl.hasReadInterval()) report.add("interval_ms", options.interval);
    // What came back in this trip. A receiver may run on a reader thread, whose
    // next bytes follow the owner's send only through the kernel: a lock orders them.
    std::mutex echoedLock;
    std::string echoed;
    std::atomic<size_t> size{0};
    auto port = impl.open(pty.SlavePath(), options.interval,
                          [&impl, &echoedLock, &echoed, &size](const uint8_t* data, size_t n) {
                              {
                                  std::lock_guard lock(echoedLock);
                                  echoed.append(reinterpret_cast<const char*>(data), n);
                                  size.store(echoed.size(), std::memory_order_release);
                              }
                              impl.receiverChanged();
                          });
    if (!port) {
        report.add("error", "open_failed").print();
        return 1;
    }
    Echoer echoer(pty.Master());
    echoer.start();
    std::vector<int64_t> samples;
    int wrong = 0;
    bool complete = true;
    for (int i = 0; i < kWarmUp + options.count; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "R%05d\r\n", i % 100000);
        {
            std::lock_guard lock(echoedLock);
            echoed.clear();
            size.store(0);
        }
        const int64_t start = NowNs();
        if (!port->send(reinterpret_cast<const uint8_t*>(line), 8) ||
            !impl.runUntil([&] { return size.load(std::memory_order_acquire) >= 8; },
                           std::chrono::seconds(10))) {
            complete = false;
            break;
        }
        const int64_t end = NowNs();
        {
            std::lock_guard lock(echoedLock);
            if (echoed != std::string(line, 8)) ++wrong;
        }
        if (i >= kWarmUp) samples.push_back(end - start);
    }
    echoer.stop();
    pty.CloseMaster();
    port->close();
    const double p50 = static_cast<double>(Percentile(samples, 0.50)) / 1e3;
    const double p99 = static_cast<double>(Percentile(samples, 0.99)) / 1e3;
    report.add("count", static_cast<double>(samples.size())).add("p50_us", p50).add("p99_us", p99);
    if (impl.hasReadInterval()) {
        report.add("overhead_p50_us", p50 - options.interval * 1000.0)
            .add("overhead_p99_us", p99 - options.interval * 1000.0);
    }
    report.add("wrong", wrong).add("complete", complete ? "yes" : "no").print();
    return complete && wrong == 0 ? 0 : 1;
}

}  // namespace bench
