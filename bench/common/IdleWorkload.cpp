// idle: ports open with no traffic. What the process costs meanwhile: CPU
// time, and the wake-ups of every thread (voluntary context switches). The
// owner's loop is told to run for the measured time, so the owner wakes once
// at its end; that wake-up is counted apart from the others.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Report.h"
#include "common/ThreadStats.h"
#include "common/Workloads.h"
#include "support/Pty.h"

namespace bench {

namespace {
constexpr auto kSettle = std::chrono::milliseconds(300);
}  // namespace

int RunIdle(Impl& impl, const Options& options) {
    Report report(impl.name(), "idle");
    report.add("ports", options.ports).add("seconds", options.seconds);
    std::vector<std::unique_ptr<testsupport::Pty>> ptys;
    std::vector<std::unique_ptr<Port>> ports;
    std::atomic<uint64_t> received{0};
    for (int i = 0; i < options.ports; ++i) {
        ptys.push_back(std::make_unique<testsupport::Pty>());
        auto port = impl.open(ptys.back()->SlavePath(), options.interval,
                              [&received](const uint8_t*, size_t n) { received += n; });
        if (!port) {
            report.add("error", "open_failed").print();
            return 1;
        }
        ports.push_back(std::move(port));
    }
    // Let every thread reach its resting state before counting.
    impl.runUntil([] { return false; }, kSettle);
    const int owner = CurrentThreadId();
    const ThreadSnapshot before = SnapshotThreads();
    const int64_t cpuStart = ProcessCpuNs();
    impl.runUntil([] { return false; },
                  std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000)));
    const int64_t cpu = ProcessCpuNs() - cpuStart;
    const ThreadSnapshot after = SnapshotThreads();
    int64_t others = 0;
    int64_t ownerWakeups = 0;
    std::map<std::string, int64_t> byName;
    for (const auto& [tid, cost] : CostBetween(before, after)) {
        if (tid == owner) {
            ownerWakeups = cost.voluntary;
            continue;
        }
        others += cost.voluntary;
        byName[cost.name] += cost.voluntary;
    }
    std::string detail;
    for (const auto& [name, count] : byName) {
        if (!detail.empty()) detail += ',';
        detail += name + ':' + std::to_string(count);
    }
    for (auto& pty : ptys) pty->CloseMaster();
    for (auto& port : ports) port->close();
    report.add("cpu_ms", static_cast<double>(cpu) / 1e6)
        .add("wakeups", static_cast<double>(others))
        .add("owner_wakeups", static_cast<double>(ownerWakeups))
        .add("threads", static_cast<double>(after.size()))
        .add("by_thread", detail.empty() ? "none" : detail)
        .add("received", static_cast<double>(received.load()))
        .print();
    return 0;
}

}  // namespace bench
