// Turns the result lines of one bench run (RESULT <impl> <workload> k=v ...)
// into the Markdown table of workload x implementation, each throughput also
// as a ratio to raw POSIX in the same run, followed by where TComm32 stands
// against its aims. A workload run several times is shown by its best run
// (highest throughput, lowest p50), with the bytes lost or corrupted summed
// over all its runs and "incomplete" if any run was.
//   bench_table <results-file>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;

// Results by implementation, then by workload with its variant
// ("rtt@1", "scale@32", "idle@1"): every run, then the one shown.
std::map<std::string, std::map<std::string, std::vector<Fields>>> runs;
// One merged entry per implementation and workload key. Load fills it after the whole file is
// read, and the table and the aims take their figures from here through Find.
std::map<std::string, std::map<std::string, Fields>> results;

// The key used in the result lines, then the label shown. The order here is the column order, and
// ThroughputAim picks its best peer from this list, so results of an implementation not named here
// are loaded but neither shown nor compared.
const std::vector<std::pair<std::string, std::string>> kImpls = {{"posix", "raw POSIX"},
                                                                 {"comm32", "TComm32"},
                                                                 {"qt", "Qt QSerialPort"},
                                                                 {"libserialport", "libserialport"},
                                                                 {"asio", "Boost.Asio"}};

// The default stands in for a missing field only; a value that does not start with a number makes
// std::stod throw.
double Value(const Fields& f, const std::string& field, double otherwise) {
    auto it = f.find(field);
    return it == f.end() ? otherwise : std::stod(it->second);
}

// The run to show, with the failures of every run.
Fields Merge(const std::vector<Fields>& all) {
    // The list must hold at least one run. Load keeps this rule, because a list comes into being
    // there only when a run is pushed into it.
    const Fields* best = &all.front();
    for (const Fields& f : all) {
        // A failed run is returned as it stands, ahead of better runs and without the sums below,
        // so one failure among several good runs makes the whole cell read as failed.
        if (f.count("error")) return f;
        // Throughputs of 80, 95 and 90 pick the run with 95. The comparison is strict, so on a tie
        // the earlier run stays.
        if (f.count("mbps") && Value(f, "mbps", 0) > Value(*best, "mbps", 0)) best = &f;
        if (f.count("p50_us") && Value(f, "p50_us", 0) < Value(*best, "p50_us", 0)) best = &f;
    }
    // The whole run is copied, so CPU time and p99 belong to the same run as the best throughput
    // or p50 and are not the best of each taken separately.
    Fields merged = *best;
    double lost = 0, bad = 0;
    for (const Fields& f : all) {
        lost += Value(f, "lost", 0);
        bad += Value(f, "bad", 0);
        // One unfinished run marks the merged result even if the best run was complete; a later
        // "yes" does not clear the mark, and of several reasons the last one stays.
        if (auto it = f.find("complete"); it != f.end() && it->second != "yes") {
            merged["complete"] = it->second;
        }
    }
    // The sums are written only where the best run has the field, so workloads that do not count
    // bytes gain none. With lost=0 in the best run and lost=12 in another, the cell shows 12; the
    // cast to an integer keeps std::to_string from adding decimals.
    if (merged.count("lost")) merged["lost"] = std::to_string(static_cast<long long>(lost));
    if (merged.count("bad")) merged["bad"] = std::to_string(static_cast<long long>(bad));
    merged["runs"] = std::to_string(all.size());
    return merged;
}

void Load(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag, impl, workload, word;
        // Lines with another first word, or with fewer than three words, are passed over, so other
        // output may stand between the results.
        if (!(words >> tag >> impl >> workload) || tag != "RESULT") continue;
        Fields fields;
        while (words >> word) {
            const auto eq = word.find('=');
            // The split is at the first '=', so a value may hold further ones. A field given twice
            // keeps its last value.
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        std::string key = workload;
        // Without an interval the key stays plain "rtt", which is what RoundTrip and Floor look up
        // for implementations other than TComm32.
        if (workload == "rtt" && fields.count("interval_ms")) key += "@" + fields["interval_ms"];
        // The port count goes into the key so that runs with different counts are not merged as
        // repeats: scale with ports=32 becomes "scale@32".
        if (workload == "scale" || workload == "idle") key += "@" + fields["ports"];
        runs[impl][key].push_back(fields);
    }
    // Merging waits for the end of the file, since repeats of a workload need not stand next to
    // each other.
    for (auto& [impl, byKey] : runs) {
        for (auto& [key, all] : byKey) results[impl][key] = Merge(all);
    }
}

// Null means not measured. The lookup uses find because operator[] would add an empty entry, which
// would then pass for a result. The pointer leads into the results map, which stays unchanged once
// Load is done.
const Fields* Find(const std::string& impl, const std::string& key) {
    auto i = results.find(impl);
    if (i == results.end()) return nullptr;
    auto k = i->second.find(key);
    return k == i->second.end() ? nullptr : &k->second;
}

// Takes the null that Find may return, so the two can be chained, and keeps "absent" apart from a
// measured zero, which Value with a default of 0 cannot do.
std::optional<double> Number(const Fields* f, const std::string& field) {
    if (!f) return std::nullopt;
    auto it = f->find(field);
    if (it == f->end()) return std::nullopt;
    return std::stod(it->second);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Three significant digits, at most two decimals.
std::string Short(double value) {
    // The magnitude picks the decimals, so a negative value is shown like a positive one: 123.4
    // gives 123, 12.34 gives 12.3, 1.234 gives 1.23 and -12.34 gives -12.3.
    const double a = value < 0 ? -value : value;
    return Fixed(value, a >= 100 ? 0 : a >= 10 ? 1 : 2);
}

// "—" where nothing was measured, the error where the workload failed.
std::optional<std::string> Missing(const Fields* f) {
    // A set result is the finished cell text. When it is empty, the pointer is not null and the
    // run has no error, which is what callers rely on before they read fields.
    if (!f) return "—";
    if (auto it = f->find("error"); it != f->end()) return "failed: " + it->second;
    return std::nullopt;
}

// The pointer must not be null, so callers ask Missing first. A run without the field counts as
// complete.
std::string Incomplete(const Fields* f) {
    auto it = f->find("complete");
    return it != f->end() && it->second != "yes" ? " (incomplete: " + it->second + ")" : "";
}

std::string Throughput(const std::string& impl, const std::string& key) {
    const Fields* f = Find(impl, key);
    if (auto m = Missing(f)) return *m;
    const double mbps = *Number(f, "mbps");
    std::string cell = Short(mbps) + " MB/s";
    // The base is raw POSIX under the same key, so scale@32 is compared with scale@32. At 95
    // against 100 the cell reads "95.0 MB/s (0.95)"; without a base above zero the ratio is left
    // out.
    if (auto base = Number(Find("posix", key), "mbps"); base && *base > 0) {
        cell += " (" + Fixed(mbps / *base, 2) + ")";
    }
    return cell + Incomplete(f);
}

// These are totals over all runs, while the throughput shown for the same workload is that of its
// best run alone.
std::string LostBad(const std::string& impl, const std::string& key) {
    const Fields* f = Find(impl, key);
    if (auto m = Missing(f)) return *m;
    return Fixed(*Number(f, "lost"), 0) + " / " + Fixed(*Number(f, "bad"), 0);
}

std::string CpuPerMb(const std::string& impl, const std::string& key) {
    const Fields* f = Find(impl, key);
    if (auto m = Missing(f)) return *m;
    return Short(*Number(f, "cpu_ms_per_mb")) + " ms";
}

std::string Percentiles(const Fields* f) {
    if (auto m = Missing(f)) return *m;
    return Short(*Number(f, "p50_us")) + " / " + Short(*Number(f, "p99_us")) + " µs" +
           Incomplete(f);
}

// TComm32 at a read interval; the peers, which have none, once.
std::string RoundTrip(const std::string& impl, const std::string& interval) {
    if (impl == "comm32") return Percentiles(Find(impl, "rtt@" + interval));
    return interval == "1" ? Percentiles(Find(impl, "rtt")) : "—";
}

// How late a 1 ms and a 25 ms kernel timer fire here (measured once).
std::string TimerLateness(const std::string& impl) {
    const Fields* f = Find(impl, "timer");
    if (!f) return "—";
    if (auto m = Missing(f)) return *m;
    return "1 ms: " + Short(*Number(f, "late1_p50_us")) + " / " +
           Short(*Number(f, "late1_p99_us")) + " µs; 25 ms: " + Short(*Number(f, "late25_p50_us")) +
           " / " + Short(*Number(f, "late25_p99_us")) + " µs";
}

// This machine's floor under rtt beyond a read interval: a round trip with no
// interval at all (raw POSIX) plus the lateness of the interval's timer.
std::optional<double> Floor(const std::string& interval) {
    // Adds two medians, so 30 µs of round trip and 55 µs of timer lateness give a floor of 85 µs.
    // If either is missing there is no floor, rather than one that is too low.
    auto rtt = Number(Find("posix", "rtt"), "p50_us");
    auto late = Number(Find("posix", "timer"), "late" + interval + "_p50_us");
    if (!rtt || !late) return std::nullopt;
    return *rtt + *late;
}

// Raw POSIX shows the computed floor here and TComm32 its measured overhead, so the two can be
// read side by side.
std::string Overhead(const std::string& impl) {
    if (impl == "posix") {
        std::string cell;
        for (const char* interval : {"1", "25"}) {
            if (auto f = Floor(interval)) {
                if (!cell.empty()) cell += "; ";
                cell += std::string("floor at RI ") + interval + ": " + Short(*f) + " µs";
            }
        }
        return cell.empty() ? "—" : cell;
    }
    if (impl != "comm32") return "—";
    std::string cell;
    for (const char* interval : {"1", "25"}) {
        const Fields* f = Find(impl, std::string("rtt@") + interval);
        // An interval that is absent or failed is left out so the other can still be shown; the
        // failure itself appears in the round-trip row.
        if (!f || Missing(f)) continue;
        if (!cell.empty()) cell += "; ";
        cell += std::string("RI ") + interval + ": " + Short(*Number(f, "overhead_p50_us")) +
                " / " + Short(*Number(f, "overhead_p99_us")) + " µs";
    }
    return cell.empty() ? "—" : cell;
}

std::string Idle(const std::string& impl, const std::string& ports) {
    const Fields* f = Find(impl, "idle@" + ports);
    if (auto m = Missing(f)) return *m;
    return Fixed(*Number(f, "wakeups"), 0) + " (+" + Fixed(*Number(f, "owner_wakeups"), 0) +
           " owner); CPU " + Short(*Number(f, "cpu_ms")) + " ms";
}

std::string Scale(const std::string& impl, const std::string& ports) {
    const std::string key = "scale@" + ports;
    const Fields* f = Find(impl, key);
    // Asked here first so that a failure is shown once and not by both halves of the cell.
    if (auto m = Missing(f)) return *m;
    // The CPU text already ends in "ms", so the suffix makes it "ms/MB".
    return Throughput(impl, key) + "; " + CpuPerMb(impl, key) + "/MB";
}

// Above 1 means a megabyte costs more CPU with many ports: 2.0 ms at one port and 2.5 ms at 32
// give 1.25. A zero at one port gives no ratio, as it cannot be divided by.
std::optional<double> ScaleCpuRatio(const std::string& impl) {
    const auto one = Number(Find(impl, "scale@1"), "cpu_ms_per_mb");
    const auto many = Number(Find(impl, "scale@32"), "cpu_ms_per_mb");
    if (!one || !many || *one <= 0) return std::nullopt;
    return *many / *one;
}

std::string Window(const std::string& impl) {
    const Fields* f = Find(impl, "window");
    if (impl != "comm32" || !f) return "—";
    if (auto m = Missing(f)) return *m;
    return Fixed(*Number(f, "shown"), 0) + " of " + Fixed(*Number(f, "sent"), 0) +
           " bytes shown, " + Fixed(*Number(f, "bad"), 0) + " wrong; longest stall " +
           Short(*Number(f, "longest_stall_ms")) + " ms";
}

void Table() {
    using Cell = std::function<std::string(const std::string&)>;
    // Each row is a label and a function from an implementation's key to its cell text. The
    // functions run while the table is printed, so the results must be loaded by then.
    const std::vector<std::pair<std::string, Cell>> rows = {
        {"rx: throughput (ratio to raw POSIX)", [](auto& i) { return Throughput(i, "rx"); }},
        {"rx: bytes lost / corrupted", [](auto& i) { return LostBad(i, "rx"); }},
        {"rx: CPU time per MB", [](auto& i) { return CpuPerMb(i, "rx"); }},
        {"tx: throughput (ratio to raw POSIX)", [](auto& i) { return Throughput(i, "tx"); }},
        {"tx: bytes lost / corrupted", [](auto& i) { return LostBad(i, "tx"); }},
        {"tx: CPU time per MB", [](auto& i) { return CpuPerMb(i, "tx"); }},
        {"rtt p50 / p99, ReadInterval 1 (peers: no interval)",
         [](auto& i) { return RoundTrip(i, "1"); }},
        {"rtt p50 / p99, ReadInterval 25", [](auto& i) { return RoundTrip(i, "25"); }},
        {"rtt beyond ReadInterval, p50 / p99 (raw POSIX: this machine's floor, p50)",
         [](auto& i) { return Overhead(i); }},
        {"kernel timer lateness p50 / p99", [](auto& i) { return TimerLateness(i); }},
        {"send latency p50 / p99", [](auto& i) { return Percentiles(Find(i, "sendlat")); }},
        {"idle 5 s, 1 port: wake-ups; CPU", [](auto& i) { return Idle(i, "1"); }},
        {"scale, 1 port: MB/s (ratio); CPU/MB", [](auto& i) { return Scale(i, "1"); }},
        {"scale, 8 ports", [](auto& i) { return Scale(i, "8"); }},
        {"scale, 32 ports", [](auto& i) { return Scale(i, "32"); }},
        {"scale: CPU per MB, 32 ports / 1 port",
         [](auto& i) {
             auto r = ScaleCpuRatio(i);
             return r ? Fixed(*r, 2) : std::string("—");
         }},
        {"idle 5 s, 32 ports: wake-ups; CPU", [](auto& i) { return Idle(i, "32"); }},
        {"window, 1 MB/s for 10 s", [](auto& i) { return Window(i); }},
    };
    std::cout << "| workload |";
    for (const auto& impl : kImpls) std::cout << ' ' << impl.second << " |";
    std::cout << "\n|---|";
    // One separator per implementation, after the one for the label column, so the rule keeps the
    // width of the heading when the list changes.
    for (size_t i = 0; i < kImpls.size(); ++i) std::cout << "---|";
    std::cout << '\n';
    for (const auto& [label, cell] : rows) {
        std::cout << "| " << label << " |";
        for (const auto& impl : kImpls) std::cout << ' ' << cell(impl.first) << " |";
        std::cout << '\n';
    }
}

// TComm32's throughput against raw POSIX and the best peer.
std::string ThroughputAim(const std::string& key) {
    auto ours = Number(Find("comm32", key), "mbps");
    auto base = Number(Find("posix", key), "mbps");
    if (!ours || !base) return "not measured";
    double best = 0;
    std::string bestName = "none";
    for (const auto& [impl, label] : kImpls) {
        // A peer with no figure is passed over, so it neither wins nor blocks the aim. With no
        // peer measured, the best stays 0 under the name "none".
        if (impl == "posix" || impl == "comm32") continue;
        if (auto v = Number(Find(impl, key), "mbps"); v && *v > best) {
            best = *v;
            bestName = label;
        }
    }
    const double ratio = *ours / *base;
    // Both conditions must hold, and a tie with the best peer is not enough: 95 against a raw
    // POSIX of 100 and a peer at 97 is not met. The unrounded ratio decides, so 0.896 prints as
    // 0.90 and still fails.
    const bool met = ratio >= 0.9 && *ours > best;
    return Fixed(ratio, 2) + " of raw POSIX, best peer " + bestName + " at " +
           Fixed(*base > 0 ? best / *base : 0, 2) + ": " + (met ? "met" : "NOT met");
}

void Aims() {
    std::cout << "\nTComm32 against the aims:\n\n";
    std::cout << "- rx at least 0.9 of raw POSIX and ahead of every peer: " << ThroughputAim("rx")
              << '\n';
    std::cout << "- tx at least 0.9 of raw POSIX and ahead of every peer: " << ThroughputAim("tx")
              << '\n';
    for (const char* interval : {"1", "25"}) {
        auto o = Number(Find("comm32", std::string("rtt@") + interval), "overhead_p50_us");
        // Printed for comparison only; the verdict looks at the overhead alone, even where the
        // machine's floor is itself above the limit.
        auto floor = Floor(interval);
        std::cout << "- rtt beyond ReadInterval " << interval << " under 100 µs at p50: "
                  << (o ? Short(*o) + " µs: " + (*o < 100 ? "met" : "NOT met") : "not measured")
                  << (floor ? " (this machine's floor: " + Short(*floor) + " µs)" : "") << '\n';
    }
    auto s = Number(Find("comm32", "sendlat"), "p50_us");
    std::cout << "- send latency under 50 µs at p50: "
              << (s ? Short(*s) + " µs: " + (*s < 50 ? "met" : "NOT met") : "not measured") << '\n';
    for (const char* ports : {"1", "32"}) {
        // Only this count is judged; the owner's wake-ups are a separate field, shown in the
        // table.
        auto w = Number(Find("comm32", std::string("idle@") + ports), "wakeups");
        // Singular only when the text is exactly "1": the second test looks for the end of the
        // string, so a count such as 16 would still read "ports".
        std::cout << "- idle with " << ports << (ports[0] == '1' && !ports[1] ? " port" : " ports")
                  << ", no wake-up in 5 s (besides the owner's own timer that ends the "
                     "measurement): "
                  << (w ? Fixed(*w, 0) + ": " + (*w == 0 ? "met" : "NOT met") : "not measured")
                  << '\n';
    }
    auto r = ScaleCpuRatio("comm32");
    // The limit itself still passes here, unlike the latency aims, which need a value below
    // theirs.
    std::cout << "- 32 ports streaming, CPU per MB at most 1.25 times one port's: "
              << (r ? Fixed(*r, 2) + ": " + (*r <= 1.25 ? "met" : "NOT met") : "not measured")
              << '\n';
    // Stays true only if all five workloads were measured, did not fail, and lost or corrupted
    // nothing in any run. A workload left out of the run therefore also gives NO.
    bool clean = true;
    for (const char* key : {"rx", "tx", "scale@1", "scale@8", "scale@32"}) {
        const Fields* f = Find("comm32", key);
        // The order matters: the null test and the error test come before the fields are read.
        if (!f || Missing(f) || *Number(f, "lost") != 0 || *Number(f, "bad") != 0) clean = false;
    }
    std::cout << "- every byte delivered unchanged (rx, tx, scale): " << (clean ? "yes" : "NO")
              << '\n';
    const Fields* w = Find("comm32", "window");
    // Without a usable window result the line is left out altogether, where the other aims print
    // "not measured" or NO.
    if (w && !Missing(w)) {
        const bool all = *Number(w, "shown") == *Number(w, "sent") && *Number(w, "bad") == 0;
        std::cout << "- window: every byte shown: " << (all ? "yes" : "NO")
                  << "; longest event-loop stall " << Short(*Number(w, "longest_stall_ms"))
                  << " ms\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <results-file>\n", argv[0]);
        return 2;
    }
    // Must come first, since the table and the aims only read what it stored.
    Load(argv[1]);
    Table();
    Aims();
    // Aims that are not met do not change the exit status; they show only in the printed text.
    return 0;
}
