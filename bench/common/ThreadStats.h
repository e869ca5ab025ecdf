// What each thread of this process has cost so far, from /proc/self/task:
// voluntary context switches (each one a sleep, so each one a wake-up to come)
// and CPU time. Two snapshots give what a stretch of time cost.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct ThreadCost {
    std::string name;
    int64_t voluntary = 0;
    int64_t involuntary = 0;
    int64_t cpuNs = 0;
};

using ThreadSnapshot = std::map<int, ThreadCost>;  // by thread id

ThreadSnapshot SnapshotThreads();
int CurrentThreadId();

// `after` less `before`, thread by thread; threads that started in between
// count from zero, threads that ended in between are gone.
std::vector<std::pair<int, ThreadCost>> CostBetween(const ThreadSnapshot& before,
                                                    const ThreadSnapshot& after);

// With BENCH_THREADS set in the environment, prints to standard error what
// each thread cost since `before`: for looking into a result.
void PrintThreadCostsIfAsked(const ThreadSnapshot& before);

}  // namespace bench
