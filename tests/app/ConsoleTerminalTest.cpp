// The console as a serial terminal, run as the built program: byte-exact
// --raw and text mode against a real third-party client (socat joining two
// pseudo-terminals, python3-serial on the far end), interactive mode on a
// terminal the test holds, the hex dump and time stamps, --reconnect, the
// port list over a scratch device tree, and the reasons of failed opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/support/ChildProcess.h"
#include "app/support/FarSide.h"
#include "app/support/SysfsTree.h"
#include "support/Pty.h"
#include "support/PtyOpen.h"
#include "support/Pump.h"
#include "support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProcess;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::kLimitMs;
using testsupport::Limit;
using testsupport::Pty;
using testsupport::TempDir;

// Longer than kLimit: these waits include starting third-party programs.
const int kTerminalLimit = static_cast<int>(Limit(30000));

ChildProcess::Setup Program(std::vector<std::string> args) {
    ChildProcess::Setup setup;
    setup.args = std::move(args);
    return setup;
}

ChildProcess::Setup Commtest(std::vector<std::string> args) {
    args.insert(args.begin(), COMMTEST_PATH);
    return Program(std::move(args));
}

// Bytes of every value, in an order that is not periodic: a lost, doubled or
// swapped stretch shows.
std::string EveryByteValue(size_t size) {
    std::string data;
    data.reserve(size);
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    uint32_t x = 12345;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 23);
    }
    return data;
}

// ---- the third-party far side: socat and python3-serial ----------------------

bool Have(const char* program) { return ::access(program, X_OK) == 0; }

bool HavePythonSerial() {
    if (!Have("/usr/bin/python3")) return false;
    ChildProcess probe(Program({"/usr/bin/python3", "-c", "import serial"}));
    return probe.WaitExit(kTerminalLimit) == 0;
}

// socat joining two new pseudo-terminals, each in raw mode, as links A and B.
class SocatPair {
  public:
    explicit SocatPair(const TempDir& dir)
        : a_(dir.File("ttyA")),
          b_(dir.File("ttyB")),
          socat_(Program({"/usr/bin/socat", "-d", "-d", "PTY,raw,echo=0,link=" + a_,
                          "PTY,raw,echo=0,link=" + b_})) {
        ready_ = socat_.WaitStderrContains("starting data transfer loop", kTerminalLimit);
    }
    bool Ready() const { return ready_; }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    std::string Log() const { return socat_.Err(); }

  private:
    std::string a_, b_;
    ChildProcess socat_;
    bool ready_ = false;
};

// The far end as a user would script it with python3-serial. "send FILE":
// waits for one byte from the program (so the program's port is open), then
// writes the file's bytes. "receive FILE N": reads N bytes into the file.
// "lines": waits for a line, then writes the text mode sample. Each stays
// with the port open until its standard input ends.
constexpr char kFarEnd[] = R"PY(
import serial, sys
port, mode = sys.argv[1], sys.argv[2]
s = serial.Serial(port, 115200, timeout=60)
print("ready", flush=True)
if mode == "send":
    s.read(1)
    s.write(open(sys.argv[3], "rb").read())
    s.flush()
    print("sent", flush=True)
elif mode == "receive":
    n = int(sys.argv[4])
    got = bytearray()
    while len(got) < n:
        chunk = s.read(n - len(got))
        if not chunk:
            break
        got += chunk
    open(sys.argv[3], "wb").write(got)
    print("received %d" % len(got), flush=True)
elif mode == "lines":
    print("got " + s.readline().decode("latin-1").strip(), flush=True)
    s.write(b"first line\r\nAB\x00CD\x1b[0m\r\n")
    s.flush()
    s.read(1)
    s.write(b"no line end yet")
    s.flush()
    s.read(1)
    s.write(b", now ended\r\nlast\r\n")
    s.flush()
    print("sent", flush=True)
sys.stdin.read()
)PY";

ChildProcess::Setup FarEnd(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", "-c", kFarEnd});
    return Program(std::move(args));
}

#define REQUIRE_THIRD_PARTY_CLIENT()                    \
    if (!Have("/usr/bin/socat") || !HavePythonSerial()) \
    GTEST_SKIP() << "socat or python3-serial is missing: bash scripts/setup installs them"

TEST(ConsoleWithAThirdPartyClient, OneMebibyteOfEveryByteValueEachWayThroughRawArrivesExactly) {
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    SocatPair pair(dir);
    ASSERT_TRUE(pair.Ready()) << pair.Log();
    const std::string data = EveryByteValue(1 << 20);
    std::ofstream(dir.File("out.bin"), std::ios::binary) << data;

    // From the far end to standard output.
    {
        ChildProcess far(FarEnd({pair.B(), "send", dir.File("out.bin")}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        ChildProcess console(Commtest({"--console", "--raw", "--port", pair.A()}));
        ASSERT_TRUE(console.WriteInput("!"));  // once it reaches the far end, the port is open
        ASSERT_TRUE(console.WaitOutput(
            [&](const std::string& out, const std::string&) { return out.size() >= data.size(); },
            kTerminalLimit))
            << console.Out().size() << " bytes; " << console.Err() << far.Err();
        console.CloseInput();
        EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
        EXPECT_TRUE(console.Out() == data) << "the bytes differ; sizes " << console.Out().size();
        EXPECT_EQ(console.Err(), "");
    }
    // From standard input to the far end.
    {
        ChildProcess far(
            FarEnd({pair.B(), "receive", dir.File("in.bin"), std::to_string(data.size())}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        ChildProcess console(Commtest({"--console", "--raw", "--port", pair.A()}));
        std::thread writer([&] {
            console.WriteInput(data);
            console.CloseInput();
        });
        const bool received =
            far.WaitStdoutContains("received " + std::to_string(data.size()), kTerminalLimit);
        writer.join();
        ASSERT_TRUE(received) << far.Out() << far.Err() << console.Err();
        EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
        EXPECT_TRUE(testsupport::ReadFileBytes(dir.File("in.bin")) == data) << "the bytes differ";
    }
}

TEST(ConsoleWithAThirdPartyClient,
     TextModeShowsTheClientsLinesWithoutBlankLinesAndZeroBytesAsEscapes) {
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    SocatPair pair(dir);
    ASSERT_TRUE(pair.Ready()) << pair.Log();
    ChildProcess far(FarEnd({pair.B(), "lines"}));
    ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
    ChildProcess console(Commtest({"--console", "--port", pair.A()}));
    ASSERT_TRUE(console.WriteInput("hello\n"));
    ASSERT_TRUE(far.WaitStdoutContains("got hello", kTerminalLimit)) << far.Err() << console.Err();
    ASSERT_TRUE(console.WaitStdoutContains("[0m\r\n", kTerminalLimit)) << console.Out();
    ASSERT_TRUE(console.WriteInput("1\n"));  // the far end goes on with a line cut in two
    ASSERT_TRUE(console.WaitStdoutContains("no line end yet", kTerminalLimit)) << console.Out();
    ASSERT_TRUE(console.WriteInput("2\n"));
    ASSERT_TRUE(console.WaitStdoutContains("last\r\n", kTerminalLimit)) << console.Out();
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
    EXPECT_EQ(console.Out(),
              "first line\r\n"
              "AB\\x00CD\\x1b[0m\r\n"
              "no line end yet, now ended\r\n"
              "last\r\n");
}

// ---- interactive mode on a terminal the test holds ------------------------------

// The program run with a pseudo-terminal as its standard input, output and
// error, as in a terminal window; the test types into the master and reads
// what the program shows.
class OnTerminal {
  public:
    explicit OnTerminal(std::vector<std::string> args) {
        // A terminal as a terminal window gives it: blocking, line settings untouched.
        testsupport::PtyEnds pty = testsupport::OpenPty({.nonBlocking = false, .raw = false});
        if (pty.master < 0) return;
        master_ = pty.master;
        slavePath_ = std::move(pty.slavePath);
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;
        settingsBefore_ = Settings();
        args.insert(args.begin(), COMMTEST_PATH);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, slave_, 0);
        posix_spawn_file_actions_adddup2(&actions, slave_, 1);
        posix_spawn_file_actions_adddup2(&actions, slave_, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        pidFd_ = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
    }
    ~OnTerminal() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : {master_, slave_, pidFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    bool Started() const { return pid_ > 0 && pidFd_ >= 0; }
    // `stty -g` of the terminal, as a user would compare it.
    std::string Settings() const {
        ChildProcess stty(Program({"/bin/stty", "-F", slavePath_, "-g"}));
        return stty.WaitExit(kTerminalLimit) == 0 ? stty.Out()
                                                  : "<stty failed: " + stty.Err() + ">";
    }
    const std::string& SettingsBefore() const { return settingsBefore_; }
    bool Type(std::string_view keys) {
        return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    // Reads what the program shows until `text` is there.
    bool WaitShown(std::string_view text, int limitMs = kTerminalLimit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (shown_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) shown_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    std::optional<int> WaitExit(int limitMs = kLimitMs) {
        pollfd fd{pidFd_, POLLIN, 0};
        if (!status_ && ::poll(&fd, 1, limitMs) == 1) {
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return status_;
    }
    const std::string& Shown() const { return shown_; }

  private:
    int master_ = -1, slave_ = -1, pidFd_ = -1;
    pid_t pid_ = -1;
    std::string slavePath_, settingsBefore_, shown_;
    std::optional<int> status_;
};

constexpr char kBanner[] = "Ctrl-T q quits";

TEST(ConsoleInteractive, KeysGoOutAsTypedAndCtrlTQEndsWithTheTerminalAsItWas) {
    struct Case {
        std::vector<std::string> extra;
        std::string keys;
        std::string sent;
    } cases[] = {
        // Ctrl-C is a key like any other; Enter sends CR; UTF-8 goes out as Windows-1251.
        {{},
         "ab\x03"
         "c\r",
         "ab\x03"
         "c\r"},
        {{}, "Привет\r", "\xCF\xF0\xE8\xE2\xE5\xF2\r"},
        {{"--map", "crlf"}, "x\ry\r", "x\r\ny\r\n"},
        {{"--map", "lf"}, "x\r", "x\n"},
        {{"--raw"}, "\xD0\x9F\r", "\xD0\x9F\r"},  // no conversion
        // Ctrl-T Ctrl-T sends one Ctrl-T; Ctrl-T h only shows the list.
        {{},
         "a\x14\x14"
         "b\x14h"
         "c",
         "a\x14"
         "bc"},
    };
    for (const Case& c : cases) {
        FarSide peer;
        std::vector<std::string> args = {"--console", "--port", peer.SlavePath()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        OnTerminal term(args);
        ASSERT_TRUE(term.Started());
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        EXPECT_NE(term.Settings(), term.SettingsBefore()) << "the terminal is in raw mode";
        ASSERT_TRUE(term.Type(c.keys));
        EXPECT_EQ(FarSideReads(peer, c.sent.size()), c.sent) << c.keys;
        if (c.keys.find("\x14h") != std::string::npos) {
            EXPECT_TRUE(term.WaitShown("Ctrl-T Ctrl-T  send a Ctrl-T")) << term.Shown();
        }
        // Nothing is echoed: the typed text never shows.
        ASSERT_TRUE(term.Type("\x14q"));
        EXPECT_EQ(term.WaitExit(), 0) << term.Shown();
        EXPECT_EQ(term.Shown().find(c.keys.substr(0, 2)), std::string::npos) << term.Shown();
        EXPECT_EQ(term.Settings(), term.SettingsBefore()) << c.keys;
    }
}

TEST(ConsoleInteractive, EchoShowsTheTypedKeysAndReceivedTextShowsAsItComes) {
    FarSide peer;
    OnTerminal term({"--console", "--echo", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    ASSERT_TRUE(term.Type("typed\r"));
    EXPECT_EQ(FarSideReads(peer, 6), "typed\r");
    EXPECT_TRUE(term.WaitShown("typed\r\n")) << term.Shown();
    // Windows-1251 from the far side shows as UTF-8 on the terminal.
    ASSERT_TRUE(peer.WriteAll("\xCF\xF0\xE8\xE2\xE5\xF2\r\n"));
    EXPECT_TRUE(term.WaitShown("Привет")) << term.Shown();
    ASSERT_TRUE(term.Type("\x14q"));
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

TEST(ConsoleInteractive, EverySignalThatEndsTheProgramRestoresTheTerminal) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        FarSide peer;
        OnTerminal term({"--console", "--port", peer.SlavePath()});
        ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
        ASSERT_NE(term.Settings(), term.SettingsBefore());
        term.Signal(signal);
        EXPECT_EQ(term.WaitExit(), 0) << "signal " << signal;
        EXPECT_EQ(term.Settings(), term.SettingsBefore()) << "signal " << signal;
    }
    // A hang-up with --exit-on-hangup restores it too.
    FarSide peer;
    OnTerminal term({"--console", "--exit-on-hangup", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.WaitShown(kBanner)) << term.Shown();
    peer.CloseMaster();
    EXPECT_EQ(term.WaitExit(), 2) << term.Shown();
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

TEST(ConsoleInteractive, LineKeepsLineModeOnATerminal) {
    FarSide peer;
    OnTerminal term({"--console", "--line", "--port", peer.SlavePath()});
    ASSERT_TRUE(term.Started());
    // The terminal's own line editing: the line goes out once Enter ends it.
    ASSERT_TRUE(
        term.Type("abx\x7f"
                  "c\r"));
    EXPECT_EQ(FarSideReads(peer, 5), "abc\r\n");
    term.Signal(SIGTERM);
    EXPECT_EQ(term.WaitExit(), 0);
    EXPECT_EQ(term.Settings(), term.SettingsBefore());
}

// The same under tmux, a terminal emulator a user would have: keys typed into
// its pane reach the far side, and the pane's terminal settings (stty -g, run
// in the pane) are the same before and after the program.
class TmuxServer {
  public:
    explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
    ~TmuxServer() { Run({"kill-server"}); }
    bool Run(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-S", socket_});
        ChildProcess::Setup setup = Program(std::move(args));
        setup.env = {{"TERM", "xterm"}};
        ChildProcess tmux(setup);
        const bool ok = tmux.WaitExit(kTerminalLimit) == 0;
        if (out) *out = tmux.Out() + tmux.Err();
        return ok;
    }
    // What the pane shows, for a failure's message.
    std::string Screen() {
        std::string screen;
        Run({"capture-pane", "-p", "-t", "0"}, &screen);
        return screen;
    }
    const std::string& Socket() const { return socket_; }

  private:
    std::string socket_;
};

TEST(ConsoleInteractive, UnderTmuxKeysArriveAsTypedAndTheTerminalIsAsItWas) {
    if (!Have("/usr/bin/tmux")) GTEST_SKIP() << "tmux is missing: bash scripts/setup installs it";
    TempDir dir;
    FarSide peer;
    // The program's standard error comes to the test through a FIFO: its
    // banner says that the pane's terminal is in raw mode.
    const std::string fifo = dir.File("stderr");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int messages = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(messages, 0);
    TmuxServer tmux(dir.File("tmux.sock"));
    const std::string script =
        "stty -g > " + dir.File("before") + "; " + COMMTEST_PATH + " --console --port " +
        peer.SlavePath() + " 2> " + fifo + "; echo $? > " + dir.File("status") + "; stty -g > " +
        dir.File("after") + "; /usr/bin/tmux -S " + tmux.Socket() + " wait-for -S ended";
    // The pane stays when its command ends, and the server with it, so that
    // the signal at the end is still there for the test's wait.
    ASSERT_TRUE(tmux.Run({"new-session", "-d", "-x", "80", "-y", "24", "/bin/sh", "-c", script, ";",
                          "set-option", "-g", "remain-on-exit", "on"}));

    std::string err;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminalLimit);
    while (err.find(kBanner) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{messages, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(messages, buffer, sizeof buffer);
        if (n > 0) err.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(err.find(kBanner), std::string::npos) << err;

    ASSERT_TRUE(tmux.Run({"send-keys", "-t", "0", "hello", "Enter", "C-c", "C-t", "C-t"}));
    EXPECT_EQ(FarSideReads(peer, 8), "hello\r\x03\x14");
    ASSERT_TRUE(tmux.Run({"send-keys", "-t", "0", "C-t", "q"}));
    ASSERT_TRUE(tmux.Run({"wait-for", "ended"})) << tmux.Screen();
    ::close(messages);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("status")), "0\n");
    const std::string before = testsupport::ReadFileBytes(dir.File("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir.File("after")), before);
}

// ---- hex dump and time stamps ------------------------------------------------------

TEST(ConsoleViews, HexShowsEachChunkAsRowsOfSixteenWithRunningOffsets) {
    FarSide peer;
    ChildProcess child(Commtest({"--console", "--hex", "--port", peer.SlavePath()}));
    ASSERT_TRUE(child.WriteInput("go\n"));
    ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");
    ASSERT_TRUE(peer.WriteAll(std::string_view("0123456789abcdef\x00\x01\xfe\xff", 20)));
    const std::string rows =
        "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
        "00000010  00 01 fe ff                                       |....|\n";
    ASSERT_TRUE(child.WaitStdoutContains(rows, kTerminalLimit)) << child.Out();
    ASSERT_TRUE(peer.WriteAll("XY"));
    const std::string next = "00000014  58 59                                             |XY|\n";
    ASSERT_TRUE(child.WaitStdoutContains(next, kTerminalLimit)) << child.Out();
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0);
    EXPECT_EQ(child.Out(), rows + next);
}

std::string LocalStamp(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char withMs[48];
    std::snprintf(withMs, sizeof withMs, "%s.%03d", text, static_cast<int>(ms % 1000));
    return withMs;
}

TEST(ConsoleViews, TimestampsPutEachChunkAfterItsLocalArrivalTime) {
    for (const bool hex : {false, true}) {
        FarSide peer;
        std::vector<std::string> args = {"--console", "--timestamps", "--port", peer.SlavePath()};
        if (hex) args.push_back("--hex");
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.WriteInput("go\n"));
        ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");
        const auto start = std::chrono::system_clock::now();
        ASSERT_TRUE(peer.WriteAll("one\r\n"));
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|one..|\n" : "one\r\n", kTerminalLimit))
            << child.Out();
        ASSERT_TRUE(peer.WriteAll("two"));  // no line end: the next stamp starts a line
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|two|\n" : "two", kTerminalLimit))
            << child.Out();
        ASSERT_TRUE(peer.WriteAll("three\r\n"));
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|three..|\n" : "three\r\n", kTerminalLimit));
        const auto end = std::chrono::system_clock::now();
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0);

        const std::string stamp = R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\])";
        const std::regex shape =
            hex ? std::regex(stamp + "\n00000000  6f 6e 65 0d 0a {36}\\|one\\.\\.\\|\n" + stamp +
                             "\n00000005  74 77 6f {42}\\|two\\|\n" + stamp +
                             "\n00000008  74 68 72 65 65 0d 0a {30}\\|three\\.\\.\\|\n")
                : std::regex(stamp + " one\r\n" + stamp + " two\n" + stamp + " three\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(child.Out(), m, shape)) << child.Out();
        // Fixed-width local times: their order as text is their order in time.
        const std::string from = LocalStamp(start - std::chrono::milliseconds(1));
        const std::string to = LocalStamp(end);
        for (size_t i = 1; i <= 3; ++i) {
            EXPECT_LE(from, m[i].str()) << child.Out();
            EXPECT_LE(m[i].str(), to) << child.Out();
        }
        EXPECT_LE(m[1].str(), m[2].str());
        EXPECT_LE(m[2].str(), m[3].str());
    }
}

// ---- --reconnect -----------------------------------------------------------------------

TEST(ConsoleReconnect, TheFarSideVanishingAndReturningUnderTheSameLinkIsFollowed) {
    TempDir dir;
    const std::string link = dir.File("ttyLINK0");
    auto first = std::make_unique<FarSide>();
    ASSERT_EQ(::symlink(first->SlavePath().c_str(), link.c_str()), 0);
    ChildProcess child(Commtest({"--console", "--reconnect", "--port", link}));
    ASSERT_TRUE(child.WriteInput("one\n"));
    ASSERT_EQ(FarSideReads(*first, 5), "one\r\n");

    // Unplugged: the link goes, then the device.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    first->CloseMaster();
    ASSERT_TRUE(child.WaitStderrContains(link + ": port closed; waiting for the device to return\n",
                                         kTerminalLimit))
        << child.Err();
    EXPECT_NE(child.Err().find("hang-up requested by the port\n"), std::string::npos);
    // What is typed meanwhile is refused, and said so.
    ASSERT_TRUE(child.WriteInput("lost?\n"));
    ASSERT_TRUE(
        child.WaitStderrContains(link + ": device away, 7 bytes not sent\n", kTerminalLimit))
        << child.Err();

    // Plugged in again: a new device under the same link.
    FarSide second;
    ASSERT_EQ(::symlink(second.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderrContains(link + ": reopened\n", kTerminalLimit)) << child.Err();
    ASSERT_TRUE(second.WriteAll("back\r\n"));
    ASSERT_TRUE(child.WaitStdoutContains("back\r\n", kTerminalLimit)) << child.Out();
    ASSERT_TRUE(child.WriteInput("two\n"));
    EXPECT_EQ(FarSideReads(second, 5), "two\r\n");
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    EXPECT_EQ(child.Out(), "back\r\n");
}

TEST(ConsoleReconnect, AMissingDeviceAtStartIsWaitedForOnlyWithReconnect) {
    TempDir dir;
    const std::string link = dir.File("ttyLATE");
    {
        ChildProcess child(Commtest({"--console", "--port", link}));
        EXPECT_EQ(child.WaitExit(kTerminalLimit), 1);
        EXPECT_EQ(child.Err(), "commtest: " + link + ": Ошибка открытия порта. (no such file)\n");
    }
    ChildProcess child(Commtest({"--console", "--reconnect", "--port", link}));
    ASSERT_TRUE(
        child.WaitStderrContains(link + ": waiting for the device to appear\n", kTerminalLimit))
        << child.Err();
    FarSide peer;
    ASSERT_EQ(::symlink(peer.SlavePath().c_str(), link.c_str()), 0);
    ASSERT_TRUE(child.WaitStderrContains(link + ": reopened\n", kTerminalLimit)) << child.Err();
    ASSERT_TRUE(child.WriteInput("hi\n"));
    EXPECT_EQ(FarSideReads(peer, 4), "hi\r\n");
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
}

// ---- failed opens ------------------------------------------------------------------------

TEST(ConsoleOpenErrors, NoPermissionAndADirectoryNameThePortAndTheReason) {
    TempDir dir;
    // A directory: no device at all.
    {
        ChildProcess child(Commtest({"--console", "--port", dir.Path()}));
        EXPECT_EQ(child.WaitExit(kTerminalLimit), 1);
        EXPECT_EQ(child.Err(), "commtest: " + dir.Path() +
                                   ": Ошибка открытия порта. (not a character device)\n");
        EXPECT_EQ(child.Out(), "");
    }
    // No permission. Root may open anything, so the program runs as the
    // unprivileged user nobody, on a terminal device only root may open.
    if (!Have("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    Pty peer({.raw = true});
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0600), 0);
    ChildProcess child(
        Program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 COMMTEST_PATH, "--console", "--port", peer.SlavePath()}));
    EXPECT_EQ(child.WaitExit(kTerminalLimit), 1) << child.Err();
    EXPECT_EQ(child.Err(),
              "commtest: " + peer.SlavePath() + ": Ошибка открытия порта. (permission denied)\n");
}

// ---- the port list over a scratch tree -------------------------------------------------

ChildProcess::Setup ListPortsIn(const testsupport::SysfsTree& tree, std::vector<std::string> args) {
    ChildProcess::Setup setup = Commtest(std::move(args));
    setup.env = {{"COMMTEST_SYSFS_ROOT", tree.Sys().string()},
                 {"COMMTEST_DEV_ROOT", tree.Dev().string()}};
    return setup;
}

TEST(ConsoleListPorts, ShowsPathByIdNamesDriverAndUsbDetailsFromSysfs) {
    testsupport::SysfsTree t;
    t.AddTty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    t.AddAttributes("pci0/usb1/1-1", {{"idVendor", "0403\n"},
                                      {"idProduct", "6015\n"},
                                      {"manufacturer", "FTDI\n"},
                                      {"product", "FT230X Basic UART\n"},
                                      {"serial", "DK0AB1CD\n"}});
    t.AddById("usb-FTDI_FT230X_Basic_UART_DK0AB1CD-if00-port0", "ttyUSB0");
    t.AddTty("ttyS4", "pnp0/00:05", "serial");
    ChildProcess child(ListPortsIn(t, {"--list-ports"}));
    EXPECT_EQ(child.WaitExit(kTerminalLimit), 0) << child.Err();
    const std::string dev = t.Dev().string();
    EXPECT_EQ(child.Out(), dev +
                               "/ttyS4\n"
                               "  driver: serial\n" +
                               dev +
                               "/ttyUSB0\n"
                               "  by-id: " +
                               t.ById().string() +
                               "/usb-FTDI_FT230X_Basic_UART_DK0AB1CD-if00-port0\n"
                               "  driver: ftdi_sio\n"
                               "  usb: 0403:6015\n"
                               "  manufacturer: FTDI\n"
                               "  product: FT230X Basic UART\n"
                               "  serial: DK0AB1CD\n");
}

TEST(ConsoleListPorts, WatchPrintsALineForEachDeviceThatArrivesOrLeaves) {
    testsupport::SysfsTree t;
    t.AddTty("ttyS0", "platform/serial8250", "serial8250");
    ChildProcess child(ListPortsIn(t, {"--list-ports", "--watch"}));
    ASSERT_TRUE(child.WaitStderrContains("watching for serial devices", kTerminalLimit))
        << child.Err();
    const std::string dev = t.Dev().string();
    EXPECT_EQ(child.Out(), dev + "/ttyS0\n  driver: serial8250\n");

    // A USB adapter comes (its by-id link after its node, as udev does), and goes.
    t.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
    ASSERT_TRUE(child.WaitStdoutContains("arrived " + dev + "/ttyACM0\n", kTerminalLimit))
        << child.Out();
    t.AddById("usb-Arduino_Uno_1234-if00", "ttyACM0");
    std::ofstream(t.Dev() / "not-a-tty") << "";
    t.RemoveNode("ttyACM0");
    ASSERT_TRUE(child.WaitStdoutContains("removed " + dev + "/ttyACM0\n", kTerminalLimit))
        << child.Out();
    t.AddNode("ttyACM0");
    const std::string arrived = "arrived " + dev + "/ttyACM0\n";
    ASSERT_TRUE(child.WaitOutput(
        [&](const std::string& out, const std::string&) {
            return out.find(arrived) != out.rfind(arrived);
        },
        kTerminalLimit))
        << child.Out();
    child.Signal(SIGINT);
    EXPECT_EQ(child.WaitExit(kLimitMs), 0);
    EXPECT_EQ(child.Out(), dev + "/ttyS0\n  driver: serial8250\n" + "arrived " + dev +
                               "/ttyACM0\n" + "removed " + dev + "/ttyACM0\n" + "arrived " + dev +
                               "/ttyACM0\n");
}

// ---- the window's toolkit options --------------------------------------------------------

TEST(WindowOptions, QtsOwnStandardOptionsAreAcceptedNotRefused) {
    ChildProcess::Setup setup =
        Commtest({"-platform", "offscreen", "--demo", "-reverse", "-style", "Fusion"});
    // No display at all: only the option names the platform. Qt says which
    // platform plugin it loaded, which shows that the window is starting.
    setup.env = {{"DISPLAY", ""},
                 {"WAYLAND_DISPLAY", ""},
                 {"QT_QPA_PLATFORM", ""},
                 {"QT_DEBUG_PLUGINS", "1"}};
    ChildProcess window(setup);
    ASSERT_TRUE(window.WaitOutput(
        [](const std::string&, const std::string& err) {
            return err.find("qoffscreen") != std::string::npos &&
                   err.find("loaded library") != std::string::npos;
        },
        kTerminalLimit))
        << window.Err();
    window.Signal(SIGTERM);
    EXPECT_EQ(window.WaitExit(kLimitMs), 128 + SIGTERM) << window.Err();
    EXPECT_EQ(window.Err().find("usage: commtest"), std::string::npos);
}

}  // namespace
