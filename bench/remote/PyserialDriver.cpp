// pyserial's RFC 2217 client (python3-serial) under the remote workloads. The
// client is a Python program of its own (remote/pyserial_client.py, as a
// pyserial user writes one); this program keeps what the other remote
// implementations get from the shared workloads: the pty, ser2net on its
// slave, and the far side on its master, with the same pattern and checks.
// Times are CLOCK_MONOTONIC on both sides (Python's monotonic_ns is that
// clock), so a start taken here and an end taken there, or the reverse, make
// one interval. Prints one result line, as the other bench programs do.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Echoer.h"
#include "common/Options.h"
#include "common/Report.h"
#include "common/Ser2netServer.h"
#include "common/Sink.h"
#include "common/Streamer.h"
#include "support/ChildProcess.h"
#include "support/Pty.h"

namespace {

constexpr uint64_t kSlack = 1 << 20;
constexpr int kOpenLimitMs = 20000;
// The workload's own limit: pyserial takes its bytes one by one.
constexpr int kRunLimitMs = 900000;

// The line starting with `word` in `out`, split at blanks (empty if none yet).
std::vector<std::string> LineOf(const std::string& out, const std::string& word) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line != word && line.rfind(word + " ", 0) != 0) continue;
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string f; fields >> f;) parts.push_back(f);
        return parts;
    }
    return {};
}

bool WaitLine(testsupport::ChildProcess& child, const std::string& word, int limitMs) {
    return child.WaitOutput(
        [&](const std::string& out, const std::string&) { return !LineOf(out, word).empty(); },
        limitMs);
}

int Fail(bench::Report& report, const char* what, testsupport::ChildProcess* child) {
    if (child) std::fprintf(stderr, "%s", child->Err().c_str());
    report.add("error", what).print();
    return 1;
}

int Run(const bench::Options& options) {
    const std::string& workload = options.workload;
    bench::Report report("pyserial_rfc2217", workload);
    if (workload != "rx" && workload != "tx" && workload != "rtt") {
        std::fprintf(stderr, "pyserial runs rx, tx and rtt only\n");
        return 2;
    }
    if (workload != "rtt" && options.text) report.add("pattern", "text");
    const testsupport::ByteStream pattern(0, options.text);
    testsupport::Pty pty;
    bench::Ser2netServer server(pty.SlavePath(), "rfc2217");
    if (!server.Ready()) return Fail(report, "ser2net_failed", nullptr);

    char folder[] = "/tmp/bench-pyserial-XXXXXX";
    if (!::mkdtemp(folder)) return Fail(report, "no_temp_folder", nullptr);
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{folder};
    const std::string patternFile = remove.path + "/pattern";
    if (workload != "rtt") {
        std::vector<uint8_t> bytes(options.bytes);
        pattern.Fill(0, bytes.data(), bytes.size());
        std::ofstream(patternFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    testsupport::ChildProcess::Setup setup;
    // ser2net on a pty answers no SET-CONTROL: pyserial is told not to wait for it.
    setup.args = {"/usr/bin/python3",
                  BENCH_PYSERIAL_CLIENT,
                  "--url",
                  server.Url() + "?ign_set_control",
                  "--workload",
                  workload,
                  "--bytes",
                  std::to_string(options.bytes),
                  "--count",
                  std::to_string(options.count)};
    if (workload != "rtt") setup.args.insert(setup.args.end(), {"--pattern-file", patternFile});
    testsupport::ChildProcess child(setup);
    if (!child.Started() || !WaitLine(child, "open", kOpenLimitMs) ||
        !bench::WaitDeviceRaw(pty.SlavePath())) {
        return Fail(report, "open_failed", &child);
    }

    int status = 0;
    if (workload == "rx") {
        bench::Streamer streamer({pty.Master()}, options.bytes + kSlack, pattern);
        const int64_t start = bench::NowNs();
        streamer.start();
        child.WriteInput("go\n");
        if (!WaitLine(child, "done", kRunLimitMs)) return Fail(report, "no_result", &child);
        streamer.stop();
        const auto f = LineOf(child.Out(), "done");
        const double received = std::stod(f[4]);
        const double mb = received / 1e6;
        const double wallNs = std::stod(f[1]) - static_cast<double>(start);
        const bool complete = received >= static_cast<double>(options.bytes);
        report.add("bytes", static_cast<double>(options.bytes))
            .add("mbps", mb / (wallNs / 1e9))
            .add("cpu_ms_per_mb", std::stod(f[2]) / 1e6 / mb)
            .add("lost", static_cast<double>(options.bytes) - received)
            .add("bad", std::stod(f[3]))
            .add("complete", complete ? "yes" : "no");
        status = complete && f[3] == "0" ? 0 : 1;
    } else if (workload == "tx") {
        bench::Sink sink(pty.Master(), pattern, 64 << 10, [] {});
        sink.start();
        child.WriteInput("go\n");
        // Until every byte has reached the far side, or nothing moved for 10 s.
        uint64_t seen = 0;
        auto still = std::chrono::steady_clock::now();
        while (sink.received() < options.bytes) {
            if (sink.received() != seen) {
                seen = sink.received();
                still = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(10)) {
                break;
            }
            // The sink's own clock times the last arrival: this wait only ends the run.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const bool complete = sink.received() >= options.bytes;
        sink.stop();
        if (!WaitLine(child, "sent", kOpenLimitMs)) return Fail(report, "no_result", &child);
        const auto f = LineOf(child.Out(), "sent");
        const double mb = static_cast<double>(sink.received()) / 1e6;
        const double wallNs =
            static_cast<double>(complete ? sink.lastArrivalNs() : bench::NowNs()) - std::stod(f[1]);
        report.add("bytes", static_cast<double>(options.bytes))
            .add("mbps", mb / (wallNs / 1e9))
            .add("cpu_ms_per_mb", std::stod(f[2]) / 1e6 / mb)
            .add("lost",
                 static_cast<double>(options.bytes - std::min(options.bytes, sink.received())))
            .add("bad", static_cast<double>(sink.mismatches()))
            .add("complete", complete ? "yes" : "no");
        status = complete && sink.mismatches() == 0 ? 0 : 1;
    } else {
        bench::Echoer echoer(pty.Master());
        echoer.start();
        child.WriteInput("go\n");
        if (!WaitLine(child, "rtt", kRunLimitMs)) return Fail(report, "no_result", &child);
        echoer.stop();
        const auto f = LineOf(child.Out(), "rtt");
        report.add("count", std::stod(f[4]))
            .add("p50_us", std::stod(f[1]) / 1e3)
            .add("p99_us", std::stod(f[2]) / 1e3)
            .add("wrong", std::stod(f[3]))
            .add("complete", f[5]);
        status = f[5] == "yes" && f[3] == "0" ? 0 : 1;
    }
    report.print();
    child.WriteInput("end\n");
    if (!child.WaitExit(kOpenLimitMs)) child.Signal(SIGKILL);
    pty.CloseMaster();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    return Run(bench::ParseOptions(argc, argv));
}
