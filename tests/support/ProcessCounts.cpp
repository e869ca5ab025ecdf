#include "support/ProcessCounts.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

size_t CountEntries(const char* folder) {
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

}  // namespace

size_t OpenFdCount() { return CountEntries("/proc/self/fd") - 1; }  // less the listing's own

size_t ThreadCount() {
    // Some runtimes (ThreadSanitizer's) start a helper thread of their own at
    // the first thread a program makes; one thread made and joined first keeps
    // that helper out of the comparisons.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    return CountEntries("/proc/self/task");
}

bool WaitForThreadCountAtMost(size_t count, unsigned limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (ThreadCount() > count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
