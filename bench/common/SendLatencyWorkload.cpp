// sendlat: the time from handing 8 bytes to the implementation until the read
// that brings the last of them returns on the far side. One send at a time.
#include <vector>

#include "common/Clock.h"
#include "common/Percentiles.h"
#include "common/Report.h"
#include "common/Sink.h"
#include "common/Workloads.h"
#include "support/Pty.h"

namespace bench {

namespace {
// The sink checks these first sends like the others, but they leave no sample, so start-up costs
// stay out of the percentiles.
constexpr int kWarmUp = 20;
constexpr size_t kSize = 8;
}  // namespace

int RunSendLatency(Impl& impl, const Options& options) {
    const testsupport::ByteStream pattern;
    testsupport::Pty pty;
    Report report(impl.name(), "sendlat");
    auto port = impl.open(pty.SlavePath(), options.interval, [](const uint8_t*, size_t) {});
    if (!port) {
        report.add("error", "open_failed").print();
        return 1;
    }
    // With wakeEvery at kSize, each complete message crosses a multiple and wakes the owner's loop
    // from the sink's thread.
    Sink sink(pty.Master(), pattern, kSize, [&impl] { impl.wake(); });
    sink.start();
    std::vector<int64_t> samples;
    bool complete = true;
    for (int i = 0; i < kWarmUp + options.count; ++i) {
        uint8_t bytes[kSize];
        // Offsets run on through the warm-up, as the sink compares against its own running total:
        // send 3 carries bytes 24 to 31 and waits for a count of 32.
        const uint64_t offset = static_cast<uint64_t>(i) * kSize;
        pattern.Fill(offset, bytes, kSize);
        const int64_t start = NowNs();
        if (!port->send(bytes, kSize) ||
            !impl.runUntil([&] { return sink.received() >= offset + kSize; },
                           std::chrono::seconds(10))) {
            complete = false;
            break;
        }
        // Taken from the sink's clock reading, so the owner's own wake-up delay is not in the
        // sample.
        if (i >= kWarmUp) samples.push_back(sink.lastArrivalNs() - start);
    }
    // Stopped before the master closes, because the sink's thread polls and reads that descriptor.
    sink.stop();
    pty.CloseMaster();
    port->close();
    report.add("count", static_cast<double>(samples.size()))
        .add("p50_us", static_cast<double>(Percentile(samples, 0.50)) / 1e3)
        .add("p99_us", static_cast<double>(Percentile(samples, 0.99)) / 1e3)
        .add("bad", static_cast<double>(sink.mismatches()))
        .add("complete", complete ? "yes" : "no")
        .print();
    return complete && sink.mismatches() == 0 ? 0 : 1;
}

}  // namespace bench
