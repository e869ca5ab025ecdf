// tx: the owner sends the pattern in 2048-byte blocks; the far side checks
// every byte. The owner keeps at most a window of bytes unconfirmed by the far
// side, as an application with a bounded queue would, and otherwise runs its
// loop until the far side has taken more.
#include <algorithm>

#include "common/Clock.h"
#include "common/Drive.h"
#include "common/Report.h"
#include "common/Sink.h"
#include "common/ThreadStats.h"
#include "common/Workloads.h"
#include "support/Pty.h"

namespace bench {

namespace {
constexpr size_t kBlock = 2048;
constexpr uint64_t kWindow = 1 << 20;
constexpr uint64_t kWakeEvery = 64 << 10;
}  // namespace

int RunTx(Impl& impl, const Options& options) {
    const testsupport::ByteStream pattern(0, options.text);
    testsupport::Pty pty;
    Report report(impl.name(), "tx");
    if (options.text) report.add("pattern", "text");
    auto port = impl.open(pty.SlavePath(), options.interval, [](const uint8_t*, size_t) {});
    if (!port) {
        report.add("error", "open_failed").print();
        return 1;
    }
    const uint64_t total = options.bytes;
    Sink sink(pty.Master(), pattern, kWakeEvery, [&impl] { impl.wake(); });
    auto confirmed = [&] { return sink.received(); };
    bool refused = false;
    bool complete = false;
    const ThreadSnapshot threadsBefore = SnapshotThreads();
    const int64_t cpuStart = ProcessCpuNs();
    const int64_t start = NowNs();
    sink.start();
    uint64_t sent = 0;
    uint8_t block[kBlock];
    while (sent < total) {
        if (sent - sink.received() >= kWindow &&
            !RunWhileMoving(
                impl, [&] { return sent - sink.received() < kWindow; }, confirmed)) {
            break;
        }
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kBlock, total - sent));
        pattern.Fill(sent, block, size);
        if (!port->send(block, size)) {
            refused = true;
            break;
        }
        sent += size;
    }
    if (sent == total) {
        complete = RunWhileMoving(
            impl, [&] { return sink.received() >= total; }, confirmed);
    }
    const int64_t end = complete ? sink.lastArrivalNs() : NowNs();
    const int64_t cpu = ProcessCpuNs() - cpuStart - sink.cpuNs();
    PrintThreadCostsIfAsked(threadsBefore);
    sink.stop();
    pty.CloseMaster();
    port->close();
    const uint64_t got = sink.received();
    const double mb = static_cast<double>(got) / 1e6;
    report.add("bytes", static_cast<double>(total))
        .add("mbps", mb / (static_cast<double>(end - start) / 1e9))
        .add("cpu_ms_per_mb", static_cast<double>(cpu) / 1e6 / mb)
        .add("lost", static_cast<double>(got < total ? total - got : 0))
        .add("bad", static_cast<double>(sink.mismatches()))
        .add("complete", complete ? "yes" : (refused ? "send_refused" : "no"))
        .print();
    return complete && sink.mismatches() == 0 ? 0 : 1;
}

}  // namespace bench
