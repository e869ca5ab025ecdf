// The port monitor on real folders, real links to real pseudo-terminals, and
// real inotify: changes in order on the owner's thread, each once, folders
// that appear later or move away, changes the kernel could not queue, an
// idle watcher that never wakes, and what a failed Open or a watcher left
// behind leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classlib/ThreadsInternal.h"
#include "component/PortMonitor.h"
#include "component/PortMonitorHooks.h"
#include "platform/objects/TestSeams.h"
#include "support/ProcessCounts.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Pty;
using testsupport::PumpUntil;
using testsupport::TempDir;

struct Change {
    std::string kind;  // "arrived" or "removed"
    std::string name;
    std::thread::id thread;
    bool operator==(const Change& other) const {
        return kind == other.kind && name == other.name && thread == other.thread;
    }
};

std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << c.kind << ' ' << c.name
               << (c.thread == std::this_thread::get_id() ? "" : " (other thread)");
}

// A monitor whose changes are recorded with the thread they fired on.
class Recorder {
  public:
    explicit Recorder(std::vector<std::string> folders) : monitor_(nullptr) {
        monitor_.SetFolders(std::move(folders));
        monitor_.SetOnPortArrived([this](TObject* sender, const std::string& name) {
            EXPECT_EQ(sender, &monitor_);
            changes_.push_back({"arrived", name, std::this_thread::get_id()});
        });
        monitor_.SetOnPortRemoved([this](TObject*, const std::string& name) {
            changes_.push_back({"removed", name, std::this_thread::get_id()});
        });
    }
    TPortMonitor& Monitor() { return monitor_; }
    const std::vector<Change>& Changes() const { return changes_; }
    bool Has(const std::string& kind, const std::string& name) const {
        for (const Change& c : changes_) {
            if (c.kind == kind && c.name == name) return true;
        }
        return false;
    }
    bool WaitFor(size_t count) {
        return PumpUntil([&] { return changes_.size() >= count; });
    }

  private:
    TPortMonitor monitor_;
    std::vector<Change> changes_;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The monitor's watcher thread, seen through /proc.
class WatcherProbe {
  public:
    // The watcher names itself when it starts, and one of a monitor closed
    // just before may still be listed for a moment after it was joined: looks
    // again every millisecond, within the limit, until there is exactly one.
    WatcherProbe() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kLimitMs);
        for (;;) {
            found_ = 0;
            for (const auto& task : fs::directory_iterator("/proc/self/task")) {
                if (ReadText(task.path() / "comm") == "port-monitor\n") {
                    dir_ = task.path().string();
                    ++found_;
                }
            }
            if (found_ == 1 || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool Found() const { return found_ == 1; }
    long VoluntarySwitches() const {
        std::istringstream status(ReadText(dir_ + "/status"));
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
        }
        return -1;
    }
    // Waits until it sleeps in poll(); the kernel tells no one, so this looks
    // again every millisecond, within the limit.
    bool WaitAsleep() const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kLimitMs);
        for (;;) {
            std::istringstream call(ReadText(dir_ + "/syscall"));
            long number = -1;
            if ((call >> number) && (number == SYS_poll || number == SYS_ppoll)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    std::string dir_;
    int found_ = 0;
};

TEST(PortMonitor, ALinkMadeRemovedAndMadeAgainArrivesLeavesAndArrivesInOrderOnTheOwnersThread) {
    TempDir dir;
    Pty first, second;
    const std::string link = dir.File("ttyLINK0");
    Recorder r({dir.Path()});
    ASSERT_TRUE(r.Monitor().Open());
    EXPECT_TRUE(r.Monitor().Active());

    ASSERT_EQ(::symlink(first.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(second.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(r.WaitFor(3));
    const auto owner = std::this_thread::get_id();
    const std::vector<Change> expected = {
        {"arrived", link, owner}, {"removed", link, owner}, {"arrived", link, owner}};
    EXPECT_EQ(r.Changes(), expected);

    // A rename into and out of the folder counts the same.
    const std::string outside = dir.Path() + "-moved";
    ASSERT_EQ(::rename(link.c_str(), outside.c_str()), 0);
    ASSERT_EQ(::rename(outside.c_str(), link.c_str()), 0);
    ASSERT_TRUE(r.WaitFor(5));
    EXPECT_EQ(r.Changes()[3], (Change{"removed", link, owner}));
    EXPECT_EQ(r.Changes()[4], (Change{"arrived", link, owner}));

    r.Monitor().Close();
    EXPECT_FALSE(r.Monitor().Active());
    ASSERT_EQ(::unlink(link.c_str()), 0);
    EXPECT_FALSE(PumpUntil([&] { return r.Changes().size() > 5; }, testsupport::Limit(300)));
}

TEST(PortMonitor, AFolderThatAppearsLaterIsWatchedAndWhatIsInItArrives) {
    TempDir dir;
    Pty peer;
    const std::string byId = dir.File("serial/by-id");
    Recorder r({byId});
    ASSERT_TRUE(r.Monitor().Open());

    // As udev does it: the folders, then the link, quickly.
    fs::create_directories(byId);
    const std::string link = byId + "/usb-Vendor_Adapter_A1-if00-port0";
    ASSERT_EQ(::symlink(peer.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.Changes().front().kind, "arrived");
    EXPECT_EQ(r.Changes().front().name, link);

    // The link and the folder go: removed; and back again: arrived.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    fs::remove(byId);
    ASSERT_TRUE(PumpUntil([&] { return r.Has("removed", link); }));
    fs::create_directories(byId);
    ASSERT_EQ(::symlink(peer.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(
        PumpUntil([&] { return r.Changes().back().kind == "arrived" && r.Changes().size() >= 3; }));
    EXPECT_EQ(r.Changes().back().name, link);
}

// The watcher climbs down while the folders are being made. Two ways to
// lose a link: a level made between the watcher's failed look at the folder
// and its watch on the parent is in no watched folder's events; and the
// shared parent, met again for every missing folder, must keep its watch
// intact while levels are made in it. Each round makes the levels one by one
// with its own pause between them, so that some level lands in those gaps;
// the pauses only spread the timing, nothing waits on them.
TEST(PortMonitor, FoldersMadeWhileTheWatcherClimbsDownAreAllWatched) {
    constexpr int kRounds = 100;
    TempDir dir;
    Pty peer;
    std::vector<std::string> folders;
    for (int i = 0; i < kRounds; ++i) folders.push_back(dir.File(std::to_string(i) + "/a/b/c/d"));
    Recorder r(folders);
    ASSERT_TRUE(r.Monitor().Open());

    for (int i = 0; i < kRounds; ++i) {
        const auto pause = std::chrono::microseconds(i % 20 * 10);
        std::string level = dir.File(std::to_string(i));
        for (const char* name : {"", "/a", "/b", "/c", "/d"}) {
            level += name;
            fs::create_directory(level);
            std::this_thread::sleep_for(pause);
        }
        const std::string link = folders[i] + "/ttyUSB0";
        ASSERT_EQ(::symlink(peer.SlavePath().c_str(), link.c_str()), 0);
        ASSERT_TRUE(PumpUntil([&] { return r.Has("arrived", link); })) << "round " << i;
    }
}

TEST(PortMonitor, AnIdleMonitorDoesNotWakeItsWatcherOrItsOwner) {
    TempDir dir;
    Recorder r({dir.Path()});
    ASSERT_TRUE(r.Monitor().Open());
    WatcherProbe watcher;
    ASSERT_TRUE(watcher.Found());
    ASSERT_TRUE(watcher.WaitAsleep());
    const long before = watcher.VoluntarySwitches();
    ASSERT_GE(before, 0);
    // The measuring window: the owner waits for messages that must not come.
    EXPECT_FALSE(PumpUntil([&] { return !r.Changes().empty(); }, testsupport::Limit(2000)));
    EXPECT_EQ(watcher.VoluntarySwitches(), before);

    // Asleep, not dead: a change wakes it.
    std::ofstream(dir.File("ttyNEW")) << "";
    ASSERT_TRUE(r.WaitFor(1));
    EXPECT_EQ(r.Changes().front().name, dir.File("ttyNEW"));
}

TEST(PortMonitor, ChangesPostedButNeverDispatchedAreFreedWithTheMonitor) {
    TempDir dir;
    const size_t blocksBefore = PlatformLiveBlocks();
    {
        Recorder r({dir.Path()});
        ASSERT_TRUE(r.Monitor().Open());
        for (int i = 0; i < 20; ++i) std::ofstream(dir.File("f" + std::to_string(i))) << "";
        // No dispatching: the changes stay queued until the monitor goes.
    }
    EXPECT_EQ(PlatformLiveBlocks(), blocksBefore);
}

// Every change of `changes` fits what was there before it: a name arrives
// only while absent and is removed only while present, starting from
// `present`; at the end each name is present exactly when it exists.
testing::AssertionResult ChangesFit(const std::vector<Change>& changes,
                                    std::map<std::string, bool> present) {
    size_t misfits = 0;
    std::ostringstream first;
    for (size_t i = 0; i < changes.size(); ++i) {
        bool& here = present[changes[i].name];
        if (here != (changes[i].kind == "removed") && misfits++ == 0) {
            first << "change " << i << " (" << changes[i] << ")";
        }
        here = changes[i].kind == "arrived";
    }
    for (const auto& [name, here] : present) {
        if (here != fs::exists(name) && misfits++ == 0) first << "at the end, " << name;
    }
    if (misfits == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << misfits << " changes do not fit, the first: " << first.str();
}

// A folder that appears is watched, then listed: an entry made between the
// two is in the listing and in the watch's events, and must arrive once.
// Each round makes the folder, then entries one after another until the
// monitor has reported one, so that entries are being made while the watcher
// lists the folder.
TEST(PortMonitor, EachEntryOfAFolderThatAppearsArrivesOnceAndIsRemovedOnce) {
    constexpr int kRounds = 30;
    constexpr size_t kMostEntries = 5000;
    TempDir dir;
    const std::string folder = dir.File("by-id");
    Recorder r({folder});
    ASSERT_TRUE(r.Monitor().Open());
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round) {
        const size_t from = r.Changes().size();
        std::atomic<bool> reported{false};
        std::vector<std::string> entries;
        std::thread maker([&] {
            fs::create_directory(folder);
            while (!reported && entries.size() < kMostEntries) {
                entries.push_back(folder + "/r" + std::to_string(round) + "-" +
                                  std::to_string(entries.size()));
                ::close(::open(entries.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
            }
        });
        const bool first = PumpUntil([&] { return r.Changes().size() > from; });
        reported = true;
        maker.join();
        ASSERT_TRUE(first) << "round " << round;
        // Every entry of this round has had a change of `kind` (its names are
        // its own), counting only the changes of this round.
        auto all = [&](const char* kind) {
            std::set<std::string> seen;
            for (size_t i = from; i < r.Changes().size(); ++i) {
                if (r.Changes()[i].kind == kind) seen.insert(r.Changes()[i].name);
            }
            return seen.size() == entries.size();
        };
        ASSERT_TRUE(PumpUntil([&] { return all("arrived"); })) << "round " << round;
        for (const std::string& entry : entries) fs::remove(entry);
        fs::remove(folder);
        // A second report of an arrival is queued before the removals.
        ASSERT_TRUE(PumpUntil([&] { return all("removed"); })) << "round " << round;
    }
    EXPECT_TRUE(ChangesFit(r.Changes(), {}));
}

// The kernel queues a limited number of changes; while the owner does not
// dispatch and its queue is full, the watcher waits for room and reads none,
// and later changes are lost to it. It then looks at its folders again and
// reports what differs from what it has reported.
TEST(PortMonitor, ChangesTheKernelCouldNotQueueAreReportedFromASecondLook) {
    TempDir dir;
    const std::string gone = dir.File("ttyGONE");
    const std::string late = dir.File("ttyLATE");
    const std::string churn = dir.File("ttyCHURN");
    std::ofstream(gone) << "";
    Recorder r({dir.Path()});
    ASSERT_TRUE(r.Monitor().Open());

    constexpr UINT kFiller = WM_USER + 77;
    while (PostThreadMessageA(GetCurrentThreadId(), kFiller, 0, 0)) {
    }
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    long queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    ASSERT_GT(queued, 0);
    // More changes than the kernel queues (each round makes two), then the
    // two that are lost.
    for (long i = 0; i < queued / 2 + 100; ++i) {
        ASSERT_EQ(::close(::open(churn.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
        ASSERT_EQ(::unlink(churn.c_str()), 0);
    }
    std::ofstream(late) << "";
    fs::remove(gone);
    // Looks only at the changes that came since it last looked: there are
    // as many as the kernel queues.
    size_t looked = 0;
    bool arrived = false;
    bool removed = false;
    ASSERT_TRUE(PumpUntil([&] {
        for (; looked < r.Changes().size(); ++looked) {
            const Change& c = r.Changes()[looked];
            arrived |= c.kind == "arrived" && c.name == late;
            removed |= c.kind == "removed" && c.name == gone;
        }
        return arrived && removed;
    }));
    EXPECT_TRUE(ChangesFit(r.Changes(), {{gone, true}}));
}

// A watched folder moved away no longer holds what it held under its name:
// its entries are removed, what is made in it later is not reported, and a
// folder made under the name is watched in its place.
TEST(PortMonitor, AWatchedFolderMovedAwayIsNoLongerReportedUnderItsName) {
    TempDir dir;
    const std::string ports = dir.File("ports");
    const std::string away = dir.File("away");
    fs::create_directory(ports);
    Recorder r({ports});
    ASSERT_TRUE(r.Monitor().Open());
    std::ofstream(ports + "/ttyA") << "";
    ASSERT_TRUE(r.WaitFor(1));

    fs::rename(ports, away);
    std::ofstream(away + "/ttyB") << "";
    fs::remove(away + "/ttyA");
    fs::create_directory(ports);
    std::ofstream(ports + "/ttyC") << "";
    ASSERT_TRUE(PumpUntil([&] { return r.Has("arrived", ports + "/ttyC"); }));
    // And moved back: what it holds now arrives.
    fs::remove(ports + "/ttyC");
    fs::remove(ports);
    fs::rename(away, ports);
    ASSERT_TRUE(PumpUntil([&] { return r.Has("arrived", ports + "/ttyB"); }));

    const auto owner = std::this_thread::get_id();
    const std::vector<Change> expected = {{"arrived", ports + "/ttyA", owner},
                                          {"removed", ports + "/ttyA", owner},
                                          {"arrived", ports + "/ttyC", owner},
                                          {"removed", ports + "/ttyC", owner},
                                          {"arrived", ports + "/ttyB", owner}};
    EXPECT_EQ(r.Changes(), expected);
}

// Open fails when the system refuses the watcher's stop event or its thread,
// and each time leaves no descriptor and no handle behind; the next Open works.
TEST(PortMonitor, AnOpenThatFailsLeavesNothingBehind) {
    using platform::testseams::Call;
    TempDir dir;
    const struct {
        const char* what;
        Call call;
    } refusals[] = {{"no stop event", Call::CreateEvent},
                    {"no watcher thread", Call::CreateThread}};
    const size_t threads = testsupport::ThreadCount();
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // The watcher of the round before holds its own wake-up descriptor
        // until its thread is gone from the process, a moment after Close.
        ASSERT_TRUE(testsupport::WaitForThreadCountAtMost(threads));
        Recorder r({dir.Path()});
        const size_t fds = testsupport::OpenFdCount();
        const size_t handles = PlatformLiveHandles();
        for (int i = 0; i < 10; ++i) {
            platform::testseams::FailNextCall(refusal.call, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_FALSE(r.Monitor().Open());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
            EXPECT_FALSE(r.Monitor().Active());
        }
        platform::testseams::ClearFaults();
        EXPECT_EQ(testsupport::OpenFdCount(), fds);
        EXPECT_EQ(PlatformLiveHandles(), handles);
        ASSERT_TRUE(r.Monitor().Open());
        std::ofstream(
            dir.File(std::string("tty-") + (refusal.call == Call::CreateEvent ? "E" : "T")))
            << "";
        EXPECT_TRUE(r.WaitFor(1));
    }
}

// A watcher that does not end within its stop limit is left behind while it
// still posts (here the entries of a folder that has just appeared). No
// post of it may reach the owner's queue after the monitor has swept it: a
// block there would never be freed.
TEST(PortMonitor, AWatcherLeftBehindLeavesNoBlockInTheOwnersQueue) {
    constexpr int kRounds = 200;
    TempDir dir;
    const std::string full = dir.File("full");
    const std::string watched = dir.File("ports");
    fs::create_directory(full);
    for (int i = 0; i < 1000; ++i) std::ofstream(full + "/tty" + std::to_string(i)) << "";
    struct StopWaitShortened {
        StopWaitShortened() { comm32_internal::PortMonitorStopWaitMs() = 0; }
        ~StopWaitShortened() { comm32_internal::PortMonitorStopWaitMs() = 5000; }
    } shortened;
    const size_t blocks = PlatformLiveBlocks();
    for (int round = 0; round < kRounds && !testing::Test::HasFailure(); ++round) {
        {
            TPortMonitor monitor(nullptr);
            monitor.SetFolders({watched});
            ASSERT_TRUE(monitor.Open());
            fs::rename(full, watched);
            // Gone while its watcher posts the entries.
            ASSERT_EQ(
                MsgWaitForMultipleObjects(0, nullptr, FALSE, testsupport::kLimitMs, QS_ALLINPUT),
                WAIT_OBJECT_0);
        }
        fs::rename(watched, full);
        ASSERT_TRUE(classlib_internal::WaitForReleasedThreads(testsupport::kLimitMs));
        // Whatever is still queued went to a window that is gone.
        testsupport::PumpPending();
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << "round " << round;
    }
}

}  // namespace
