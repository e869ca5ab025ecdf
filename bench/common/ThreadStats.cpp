/*
 * Reads per-thread costs from procfs and subtracts one reading from another. SnapshotThreads lists
 * the thread ids and has ReadCost fill in each one; CostBetween matches two such maps by thread
 * id; PrintThreadCostsIfAsked takes the later snapshot itself and prints the differences. A caller
 * therefore takes only the first snapshot, before the stretch it measures.
 */
#include "common/ThreadStats.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// A thread can end between the directory listing and this read. Its status file then does not
// open, and the false result makes SnapshotThreads leave it out.
bool ReadCost(int tid, ThreadCost& cost) {
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::ifstream status(dir + "/status");
    if (!status) return false;
    std::string line;
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // The value follows the colon after a tab, which would otherwise become part of the
        // thread's name.
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "Name") cost.name = value;
        if (key == "voluntary_ctxt_switches") cost.voluntary = std::atoll(value.c_str());
        if (key == "nonvoluntary_ctxt_switches") cost.involuntary = std::atoll(value.c_str());
    }
    std::ifstream schedstat(dir + "/schedstat");
    schedstat >> cost.cpuNs;  // time on a CPU, in ns
    return true;
}

}  // namespace

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

ThreadSnapshot SnapshotThreads() {
    ThreadSnapshot snapshot;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return snapshot;
    while (const dirent* entry = ::readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        // The entries "." and ".." give 0 from atoi and are passed over here.
        if (tid <= 0) continue;
        ThreadCost cost;
        if (ReadCost(tid, cost)) snapshot[tid] = cost;
    }
    ::closedir(dir);
    return snapshot;
}

std::vector<std::pair<int, ThreadCost>> CostBetween(const ThreadSnapshot& before,
                                                    const ThreadSnapshot& after) {
    std::vector<std::pair<int, ThreadCost>> costs;
    for (const auto& [tid, now] : after) {
        // Starts from the later reading, so the name is the current one and a thread missing from
        // `before` keeps its full totals.
        ThreadCost delta = now;
        if (auto it = before.find(tid); it != before.end()) {
            delta.voluntary -= it->second.voluntary;
            delta.involuntary -= it->second.involuntary;
            delta.cpuNs -= it->second.cpuNs;
        }
        costs.emplace_back(tid, delta);
    }
    return costs;
}

void PrintThreadCostsIfAsked(const ThreadSnapshot& before) {
    if (!std::getenv("BENCH_THREADS")) return;
    for (const auto& [tid, cost] : CostBetween(before, SnapshotThreads())) {
        std::fprintf(stderr, "thread %d %-16s cpu %8.1f ms  sleeps %7lld  preempted %6lld\n", tid,
                     cost.name.c_str(), static_cast<double>(cost.cpuNs) / 1e6,
                     static_cast<long long>(cost.voluntary),
                     static_cast<long long>(cost.involuntary));
    }
}

}  // namespace bench
