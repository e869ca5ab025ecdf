// The port monitor on real folders, real links to real pseudo-terminals, and
// real inotify: changes in order on the owner's thread, folders that appear
// later, and an idle watcher that never wakes.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "component/PortMonitor.h"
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

}  // namespace
