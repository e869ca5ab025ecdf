/*
 * Runs one receiving measurement over a number of ports: it makes a pty, a checker and a port for
 * each, streams to all of them at once, and waits until each checker has reached bytesEach or the
 * wait fails. Receivers add to a shared count of finished ports, which the owner's wait condition
 * watches. The clocks are read around the streaming alone, and the closing steps also run when an
 * open failed.
 */
#include "common/Streaming.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "common/Clock.h"
#include "common/Drive.h"
#include "common/StreamCheck.h"
#include "common/Streamer.h"
#include "common/ThreadStats.h"
#include "support/Pty.h"

namespace bench {

StreamResult StreamToPorts(Impl& impl, int ports, uint64_t bytesEach, uint64_t slack,
                           int readIntervalMs, bool text) {
    StreamResult result;
    const testsupport::ByteStream pattern(0, text);
    std::vector<std::unique_ptr<testsupport::Pty>> ptys;
    std::vector<std::unique_ptr<StreamCheck>> checks;
    std::vector<std::unique_ptr<Port>> opened;
    std::vector<int> masters;
    std::atomic<int> reached{0};
    for (int i = 0; i < ports; ++i) {
        ptys.push_back(std::make_unique<testsupport::Pty>());
        checks.push_back(std::make_unique<StreamCheck>(pattern, bytesEach));
        StreamCheck* check = checks.back().get();
        auto port = impl.open(ptys.back()->SlavePath(), readIntervalMs,
                              [&impl, &reached, check](const uint8_t* data, size_t size) {
                                  // take() is true once per port, at the chunk that crosses the
                                  // target, so reached counts ports and not chunks.
                                  if (check->take(data, size)) {
                                      reached.fetch_add(1);
                                      impl.receiverChanged();
                                  }
                              });
        if (!port) break;
        opened.push_back(std::move(port));
        masters.push_back(ptys.back()->Master());
    }
    result.opened = static_cast<int>(opened.size()) == ports;
    if (result.opened) {
        // The slack lets bytes keep coming after the target, so a port's count may end above
        // bytesEach.
        Streamer streamer(masters, bytesEach + slack, pattern);
        auto received = [&] {
            uint64_t sum = 0;
            for (const auto& check : checks) sum += check->received();
            return sum;
        };
        const ThreadSnapshot threadsBefore = SnapshotThreads();
        const int64_t cpuStart = ProcessCpuNs();
        const int64_t start = NowNs();
        streamer.start();
        result.complete = RunWhileMoving(
            impl, [&] { return reached.load() == ports; }, received);
        int64_t end = NowNs();
        if (result.complete) {
            end = 0;
            // The run ends when the last port got its target, not when the owner noticed.
            for (const auto& check : checks) end = std::max(end, check->reachedNs());
        }
        // The far side runs in this same process, so its thread's time is taken off.
        result.cpuNs = ProcessCpuNs() - cpuStart - streamer.cpuNs();
        result.received = received();
        result.wallNs = end - start;
        PrintThreadCostsIfAsked(threadsBefore);
        streamer.stop();
    }
    for (const auto& check : checks) {
        result.bad += check->bad();
        // Measured against bytesEach without the slack: 900 of 1000 is 100 lost, 1100 is none.
        if (check->received() < bytesEach) result.lost += bytesEach - check->received();
    }
    for (auto& pty : ptys) pty->CloseMaster();
    for (auto& port : opened) port->close();
    return result;
}

}  // namespace bench
