// window: the test window on Qt's offscreen platform, its port open on a pty,
// while the far side streams printable text at a fixed rate. Measures whether
// every byte reached the memo (and unchanged), and the longest stall of Qt's
// event loop: the longest gap between the ticks of a 5 ms timer, less 5 ms.
//   --seconds S   how long the far side streams (10)
//   --rate B      bytes per second (1000000)
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "app/window/Application.h"
#include "app/window/Unit1.h"
#include "common/Clock.h"
#include "common/Report.h"
#include "common/Streamer.h"
#include "support/Pty.h"
#include "support/Stream.h"

namespace {

constexpr int kProbeMs = 5;
constexpr int64_t kQuietNs = 10'000'000'000;  // give up when nothing new shows for 10 s

// Characters in the memo, less the line breaks between its lines.
uint64_t Shown(const QPlainTextEdit& memo) {
    const QTextDocument* document = memo.document();
    return static_cast<uint64_t>(document->characterCount() - document->blockCount());
}

}  // namespace

// Status 2 when the run cannot be set up (no pseudo-terminal to be had).
int main(int argc, char** argv) try {
    double seconds = 10;
    uint64_t rate = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rate")) rate = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    bench::Report report("comm32", "window");
    const testsupport::ByteStream pattern(0, true);
    testsupport::Pty pty;
    const auto total = static_cast<uint64_t>(static_cast<double>(rate) * seconds);
    report.add("seconds", seconds).add("rate", static_cast<double>(rate));

    TForm1 form;
    form.Comm321->SetCommPort(pty.SlavePath());
    form.show();
    form.OpenButton->click();
    if (form.OpenButton->isEnabled()) {
        report.add("error", "open_failed").print();
        return 1;
    }

    int64_t lastTick = bench::NowNs();
    int64_t longestGap = 0;
    int64_t longestGapEnd = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const int64_t now = bench::NowNs();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapEnd = now;
        }
        lastTick = now;
    });

    // The memo starts with the window's stored text; what came counts after it.
    const QString initialText = form.Memo1->toPlainText();
    const uint64_t initialShown = Shown(*form.Memo1);
    uint64_t lastShown = initialShown;
    int64_t lastProgress = bench::NowNs();
    QTimer watch;  // ends the run when all is shown, or when nothing moves any more
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const uint64_t shown = Shown(*form.Memo1);
        const int64_t now = bench::NowNs();
        if (shown != lastShown) {
            lastShown = shown;
            lastProgress = now;
        }
        if (shown - initialShown >= total || now - lastProgress > kQuietNs) app.quit();
    });

    bench::Streamer streamer({pty.Master()}, total, pattern, rate);
    const int64_t start = bench::NowNs();
    streamer.start();
    lastTick = bench::NowNs();
    probe.start(kProbeMs);
    watch.start(100);
    app.exec();
    probe.stop();
    const int64_t elapsed = bench::NowNs() - start;

    const QByteArray text =
        form.Memo1->toPlainText().mid(initialText.size()).remove(QLatin1Char('\n')).toLatin1();
    const uint64_t shown = static_cast<uint64_t>(text.size());
    const size_t compared = static_cast<size_t>(std::min<uint64_t>(shown, total));
    const size_t bad =
        pattern.Mismatches(0, reinterpret_cast<const uint8_t*>(text.constData()), compared);
    if (std::getenv("BENCH_THREADS")) {
        // When the longest stall happened, on the monotonic clock, to find it in a profile.
        std::fprintf(stderr, "longest stall from %lld to %lld ns\n",
                     static_cast<long long>(longestGapEnd - longestGap),
                     static_cast<long long>(longestGapEnd));
    }
    form.CloseButton->click();
    streamer.stop();
    pty.CloseMaster();
    report.add("sent", static_cast<double>(streamer.written()))
        .add("shown", static_cast<double>(shown))
        .add("bad", static_cast<double>(bad))
        .add("lines", form.Memo1->document()->blockCount() - 1)
        .add("longest_stall_ms",
             static_cast<double>(std::max<int64_t>(0, longestGap - kProbeMs * 1000000)) / 1e6)
        .add("elapsed_s", static_cast<double>(elapsed) / 1e9)
        .print();
    return shown == total && bad == 0 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
}
