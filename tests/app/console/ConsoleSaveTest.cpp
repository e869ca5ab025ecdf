// --save, run as the built program: every received byte kept in the file
// exactly as received (appended to what was there), written while the
// program runs and not only at its end; --save-stamped keeps the text view
// with a stamp before each line; a file that cannot be written is named at
// the start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/OnTerminal.h"
#include "support/PtyOpen.h"
#include "support/Stream.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"
#include "support/ThirdParty.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Commtest;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::kLimitMs;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

const int kTerminalLimit = testsupport::TerminalLimitMs();

off_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits until the file holds `size` bytes, woken by its changes (inotify).
bool WaitFileSize(const std::string& path, off_t size, int limitMs) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || ::inotify_add_watch(fd, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool reached = SizeOf(path) >= size;
    while (!reached) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) {
            char events[4096];
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
        reached = SizeOf(path) >= size;
    }
    ::close(fd);
    return reached;
}

TEST(ConsoleSave, TheFileKeepsAMebibyteOfEveryByteValueExactlyWhileTheScreenShowsText) {
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    testsupport::SocatPair pair(dir);
    ASSERT_TRUE(pair.Ready()) << pair.Log();
    const std::string marker = "\r\nend of the data\r\n";
    const std::string data = testsupport::EveryByteValue(1 << 20) + marker;
    std::ofstream(dir.File("out.bin"), std::ios::binary) << data;
    // A file from an earlier session: what comes is appended.
    const std::string save = dir.File("session.bin");
    const std::string earlier = "an earlier session\n";
    std::ofstream(save, std::ios::binary) << earlier;

    ChildProcess far(
        testsupport::FarEnd(COMMTEST_TEST_DIR, {pair.B(), "send", dir.File("out.bin")}));
    ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
    ChildProcess console(Commtest({"--console", "--save", save, "--port", pair.A()}));
    ASSERT_TRUE(console.WriteInput("!\n"));  // once it reaches the far end, the port is open
    ASSERT_TRUE(console.WaitStdoutContains(marker, kTerminalLimit))
        << console.Out().size() << " bytes shown; " << console.Err() << far.Err();
    // Written while the program runs, within a second of the last byte (the
    // limit only bounds how long a broken build takes to say so).
    EXPECT_TRUE(WaitFileSize(save, static_cast<off_t>(earlier.size() + data.size()),
                             static_cast<int>(testsupport::Limit(5000))))
        << SizeOf(save) << " bytes in the file";
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
    const std::string kept = testsupport::ReadFileBytes(save);
    EXPECT_EQ(kept.size(), earlier.size() + data.size());
    EXPECT_TRUE(kept == earlier + data) << "the bytes differ";
    // The screen had the text view: escapes, never the bytes themselves.
    EXPECT_EQ(console.Out().find('\0'), std::string::npos);
    EXPECT_NE(console.Out().find("\\x00\\x01\\x02\\x03"), std::string::npos);
    EXPECT_EQ(console.Err(), "");
}

TEST(ConsoleSave, SaveStampedKeepsTheTextViewWithAStampBeforeEachLine) {
    TempDir dir;
    const std::string save = dir.File("session.txt");
    FarSide peer;
    ChildProcess console(
        Commtest({"--console", "--save", save, "--save-stamped", "--port", peer.SlavePath()}));
    ASSERT_TRUE(console.WriteInput("go\n"));
    ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");
    ASSERT_TRUE(peer.WriteAll(std::string("one\r\nt\0", 7)));
    ASSERT_TRUE(console.WaitStdoutContains("t\\x00", kTerminalLimit)) << console.Out();
    ASSERT_TRUE(peer.WriteAll("wo\r\n"));
    ASSERT_TRUE(console.WaitStdoutContains("wo\r\n", kTerminalLimit)) << console.Out();
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
    EXPECT_EQ(console.Out(), "one\r\nt\\x00wo\r\n");  // the screen has no stamps
    const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
    const std::string kept = testsupport::ReadFileBytes(save);
    EXPECT_TRUE(std::regex_match(kept, std::regex(stamp + "one\r\n" + stamp + "t\\\\x00wo\r\n")))
        << kept;
}

TEST(ConsoleSave, AFileThatCannotBeWrittenIsNamedWithTheReasonAtTheStart) {
    TempDir dir;
    const std::string fifo = dir.File("no-reader");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {dir.File("missing/session.bin"), "no such file or directory"},
        {dir.Path(), "is a directory"},
        {fifo, "no such device or address"},  // a FIFO no one reads: not waited for
    };
    for (const Case& c : cases) {
        FarSide peer;
        ChildProcess console(Commtest({"--console", "--save", c.file, "--port", peer.SlavePath()}));
        EXPECT_EQ(console.WaitExit(kTerminalLimit), 1) << c.file;
        EXPECT_EQ(console.Err(),
                  "commtest: " + c.file + ": cannot write the session log (" + c.reason + ")\n");
        EXPECT_EQ(console.Out(), "");
    }
}

// Fills the FIFO `path` up to what it holds until its reader reads: written
// through a descriptor of its own, which never waits.
bool FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    ssize_t n;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = n < 0 && errno == EAGAIN;
    ::close(fd);
    return full;
}

// A save target that takes nothing: a FIFO whose reader opened it and never
// reads, full before the program starts; or a terminal whose output is
// stopped (as by Ctrl-S), which takes no byte at all.
class StalledTarget {
  public:
    StalledTarget(const TempDir& dir, bool terminal) {
        if (terminal) {
            testsupport::PtyEnds pty = testsupport::OpenPty();
            reader_ = pty.master;
            path_ = pty.slavePath;
            writer_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ready_ = reader_ >= 0 && writer_ >= 0 && ::tcflow(writer_, TCOOFF) == 0;
        } else {
            path_ = dir.File("stalled.fifo");
            if (::mkfifo(path_.c_str(), 0600) == 0) {
                reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            ready_ = reader_ >= 0 && FillUp(path_);
        }
    }
    ~StalledTarget() {
        for (int fd : {reader_, writer_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    StalledTarget(const StalledTarget&) = delete;
    StalledTarget& operator=(const StalledTarget&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    int reader_ = -1, writer_ = -1;
    bool ready_ = false;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program on a terminal with --save to a target that takes nothing: it
// shows what comes, lets the target go with a message naming it (while it
// runs, or at the end when asked to end first), and ends on Ctrl-T q or a
// signal within a bound, with the terminal as it was.
TEST(ConsoleSave, ATargetWhoseReaderStopsIsLetGoAndTheProgramStillEndsOnKeysAndSignals) {
    struct Case {
        const char* name;
        bool terminal;
        bool endAtOnce;  // asked to end before the target is let go
        std::string keys;
        int signal;  // when no keys
    } cases[] = {
        {"FIFO, Ctrl-T q at once", false, true, "\x14q", 0},
        {"FIFO, SIGTERM once let go", false, false, "", SIGTERM},
        {"FIFO, SIGHUP at once", false, true, "", SIGHUP},
        {"terminal, SIGINT at once", true, true, "", SIGINT},
        {"terminal, Ctrl-T q once let go", true, false, "\x14q", 0},
    };
    // The bound covers the second the target is given to take something.
    const double kEndBoundMs = testsupport::Limit(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StalledTarget target(dir, c.terminal);
        ASSERT_TRUE(target.Ready());
        FarSide peer;
        testsupport::OnTerminal term(
            {COMMTEST_PATH, "--console", "--save", target.Path(), "--port", peer.SlavePath()});
        ASSERT_TRUE(term.WaitShown("Ctrl-T q quits", kTerminalLimit)) << term.Shown();
        ASSERT_TRUE(peer.WriteAll("hello\r\n"));
        ASSERT_TRUE(term.WaitShown("hello", kTerminalLimit)) << term.Shown();
        const std::string said = "commtest: " + target.Path() + ": cannot write the session log (";
        if (!c.endAtOnce) {
            // Let go while the program runs, which goes on showing what comes.
            EXPECT_TRUE(term.WaitShown(said, kTerminalLimit)) << term.Shown();
            ASSERT_TRUE(peer.WriteAll("more\r\n"));
            EXPECT_TRUE(term.WaitShown("more", kTerminalLimit)) << term.Shown();
        }
        const Clock::time_point asked = Clock::now();
        if (c.signal) {
            term.Signal(c.signal);
        } else {
            ASSERT_TRUE(term.Type(c.keys));
        }
        EXPECT_EQ(term.WaitExit(static_cast<int>(kEndBoundMs)), 0) << term.Shown();
        EXPECT_LT(MsSince(asked), kEndBoundMs);
        EXPECT_TRUE(term.WaitShown(said, kTerminalLimit)) << term.Shown();
        EXPECT_EQ(term.Settings(), term.SettingsBefore());
    }
}

}  // namespace
