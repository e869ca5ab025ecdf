// Looking at the engine thread through /proc.
#include "support/EngineProbe.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// A file that cannot be opened gives an empty text. Threads and descriptors may go between listing
// and reading, and the callers then find no match instead of failing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Entries(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace

// Succeeds only when exactly one thread bears the name. With none or several it looks again until
// the limit and then leaves tid_ at -1, for which /proc has no entry, so the number queries below
// return -1.
EngineProbe::EngineProbe(std::chrono::milliseconds limit, const std::string& threadName) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int count = 0;
        for (const std::string& task : Entries("/proc/self/task")) {
            // The comm file ends in a newline, which therefore belongs to the comparison.
            if (ReadText("/proc/self/task/" + task + "/comm") == threadName + "\n") {
                tid_ = std::stoi(task);
                ++count;
            }
        }
        if (count == 1) return;
        tid_ = -1;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

long EngineProbe::CpuTicks() const {
    // The fields after the name (which may hold blanks, hence from its ')'):
    // state is the first, utime and stime the 12th and 13th.
    const std::string stat = ReadText("/proc/self/task/" + std::to_string(tid_) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long ticks = 0;
    // User and system time are added up: with 7 in the 12th field and 3 in the 13th the result is
    // 10. If the line ends early the stream has failed, and -1 is returned instead of a partial
    // sum.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::stol(field);
    }
    return fields ? ticks : -1;
}

long EngineProbe::VoluntarySwitches() const {
    std::istringstream status(ReadText("/proc/self/task/" + std::to_string(tid_) + "/status"));
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
        // The key must stand at the start of the line, since "nonvoluntary_ctxt_switches:"
        // contains it as well.
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

long EngineProbe::BlockedIn() const {
    // The first field is the number of the system call it is blocked in.
    std::istringstream call(ReadText("/proc/self/task/" + std::to_string(tid_) + "/syscall"));
    long number = -1;
    if (!(call >> number)) return -1;  // "running"
    return number;
}

// Being blocked in poll is not enough: an eventfd with a count above zero may be a wake-up the
// thread has yet to act on. All eventfds of the process are checked, so a pending one that belongs
// to another thread also gives false.
bool EngineProbe::AsleepInPoll() const {
    const long number = BlockedIn();
    if (number != SYS_poll && number != SYS_ppoll) return false;
    for (const std::string& fd : Entries("/proc/self/fdinfo")) {
        const std::string info = ReadText("/proc/self/fdinfo/" + fd);
        const auto at = info.find("eventfd-count:");
        if (at == std::string::npos) continue;
        // 14 is the length of "eventfd-count:". The kernel prints the count in hexadecimal, so
        // "10" means 16.
        std::istringstream value(info.substr(at + 14));
        unsigned long long count = 0;
        value >> std::hex >> count;
        if (count != 0) return false;
    }
    return true;
}

bool EngineProbe::WaitAsleep(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is checked before the deadline, so even a limit of zero gets one look.
    while (!AsleepInPoll()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EngineProbe::WaitAsleepOnFutex(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Here the system call alone decides; pending eventfds are not considered, unlike in
    // WaitAsleep.
    while (BlockedIn() != SYS_futex) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
