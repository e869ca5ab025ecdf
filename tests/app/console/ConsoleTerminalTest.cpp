// The console as a serial terminal, run as the built program: byte-exact
// --raw, text mode and the line's charset against a real third-party client
// (socat joining two pseudo-terminals, python3-serial on the far end), the
// hex dump and line stamps, --reconnect, the port list over a scratch device
// tree, and the reasons of failed opens. Interactive mode has a file of its
// own (ConsoleInteractiveTest.cpp).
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

#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/Pty.h"
#include "support/PtyOpen.h"
#include "support/Pump.h"
#include "support/Stream.h"
#include "support/SysfsTree.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"

// The built program runs as a child process on one end of a pseudo-terminal pair while a test
// plays the device on the other end, and its standard output, standard error and exit status are
// compared with expected text. The far side is either a FarSide in this process or a helper client
// started through FarEnd on the second end of a SocatPair. A typical session waits until the
// helper says it is ready, starts the console, sends something through to prove that the port is
// open, exchanges data, then closes the console's input and waits for its exit. That order matters
// because closing the input ends the session. The port list tests have no line at all: environment
// variables point the program at a scratch device tree.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProcess;
using testsupport::Commtest;
using testsupport::FarSide;
using testsupport::FarSideReads;
using testsupport::kLimitMs;
using testsupport::Limit;
using testsupport::Pty;
using testsupport::TempDir;

// Longer than kLimit: these waits include starting third-party programs.
const int kTerminalLimit = testsupport::TerminalLimitMs();

// Builds the command of the helper client from the shared support function and this build's test
// directory. The arguments are the device path, then a role (send, receive, lines, talk or paced),
// then what that role needs, such as a file name or a byte count.
ChildProcess::Setup FarEnd(std::vector<std::string> args) {
    return testsupport::FarEnd(COMMTEST_TEST_DIR, std::move(args));
}

using testsupport::Have;
using testsupport::Program;
using testsupport::SocatPair;

// ---- the third-party far side: socat and python3-serial ----------------------

TEST(ConsoleWithAThirdPartyClient, OneMebibyteOfEveryByteValueEachWayThroughRawArrivesExactly) {
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    SocatPair pair(dir);
    ASSERT_TRUE(pair.Ready()) << pair.Log();
    // 1 << 20 is 1048576 bytes. The data holds carriage returns, line feeds, zeros and bytes above
    // 0x7f, which text mode would rewrite or escape, so the comparison holds only if --raw changes
    // nothing.
    const std::string data = testsupport::EveryByteValue(1 << 20);
    std::ofstream(dir.File("out.bin"), std::ios::binary) << data;

    // From the far end to standard output.
    {
        ChildProcess far(FarEnd({pair.B(), "send", dir.File("out.bin")}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        ChildProcess console(Commtest({"--console", "--raw", "--port", pair.A()}));
        ASSERT_TRUE(console.WriteInput("!"));  // once it reaches the far end, the port is open
        // Raw output has no closing marker to look for, so the wait goes by size. It uses >= so
        // that surplus bytes end the wait too and then fail the comparison below instead of
        // running into the time limit.
        ASSERT_TRUE(console.WaitOutput(
            [&](const std::string& out, const std::string&) { return out.size() >= data.size(); },
            kTerminalLimit))
            << console.Out().size() << " bytes; " << console.Err() << far.Err();
        console.CloseInput();
        EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
        // Compared inside EXPECT_TRUE so that a failure prints the size and not two mebibytes of
        // binary data.
        EXPECT_TRUE(console.Out() == data) << "the bytes differ; sizes " << console.Out().size();
        EXPECT_EQ(console.Err(), "");
    }
    // From standard input to the far end.
    {
        ChildProcess far(
            FarEnd({pair.B(), "receive", dir.File("in.bin"), std::to_string(data.size())}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        ChildProcess console(Commtest({"--console", "--raw", "--port", pair.A()}));
        // The data is fed from a second thread so that this one can wait for the far end's report
        // while the bytes are still going in.
        std::thread writer([&] {
            console.WriteInput(data);
            // Input ends straight after the last byte, so the far end gets the whole of the data
            // only if the console still sends what it has read before it exits.
            console.CloseInput();
        });
        // The result is kept and asserted only after the join: a failed ASSERT returns from the
        // test, and destroying a thread that is still joinable would terminate the whole test
        // program.
        const bool received =
            far.WaitStdoutContains("received " + std::to_string(data.size()), kTerminalLimit);
        writer.join();
        ASSERT_TRUE(received) << far.Out() << far.Err() << console.Err();
        EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
        EXPECT_TRUE(testsupport::ReadFileBytes(dir.File("in.bin")) == data) << "the bytes differ";
    }
}

// The far end moves on one step for each line typed, so the order is fixed: wait for the output of
// one step, then type the line that starts the next. The comparison of the whole output at the end
// is what catches an extra blank line anywhere.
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
    // This is the tail of the second line, so both lines of the first step are out before the next
    // one is asked for.
    ASSERT_TRUE(console.WaitStdoutContains("[0m\r\n", kTerminalLimit)) << console.Out();
    ASSERT_TRUE(console.WriteInput("1\n"));  // the far end goes on with a line cut in two
    // The text must show before its line end has come: the console may not hold back an unfinished
    // line. The rest of the line follows only after "2" is typed.
    ASSERT_TRUE(console.WaitStdoutContains("no line end yet", kTerminalLimit)) << console.Out();
    ASSERT_TRUE(console.WriteInput("2\n"));
    ASSERT_TRUE(console.WaitStdoutContains("last\r\n", kTerminalLimit)) << console.Out();
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
    // The doubled backslashes stand for a literal backslash: the zero byte shows as the four
    // characters \x00 and the escape byte as \x1b, while the printable "[0m" after it stays as it
    // is.
    EXPECT_EQ(console.Out(),
              "first line\r\n"
              "AB\\x00CD\\x1b[0m\r\n"
              "no line end yet, now ended\r\n"
              "last\r\n");
}

// The line's charset, as a python3-serial device sends its text: UTF-8 shows
// unchanged (the default), Windows-1251 with --charset as it always did, a
// byte that is no character of the charset as its escape; --raw passes the
// bytes and --ansi the colour sequences. The same into a pipe as on a terminal.
TEST(ConsoleWithAThirdPartyClient, TheLinesCharsetBecomesUtf8RawPassesBytesAnsiPassesColours) {
    REQUIRE_THIRD_PARTY_CLIENT();
    // In the third row the Windows-1251 bytes are read as UTF-8. 0xCF opens a two-byte character,
    // but 0xF0 cannot continue it, and the same goes for the bytes after, so all six come out as
    // escapes. The --raw row gives its length, 6, because a plain literal would end at the zero
    // byte.
    struct Case {
        std::vector<std::string> args;
        bool terminal;
        std::string sent;  // by the device
        std::string shown;
    } cases[] = {
        {{}, false, "Привет ✓\r\n", "Привет ✓\r\n"},
        {{}, true, "Привет ✓\r\n", "Привет ✓\r\n"},
        {{}, false, "\xCF\xF0\xE8\xE2\xE5\xF2\r\n", "\\xcf\\xf0\\xe8\\xe2\\xe5\\xf2\r\n"},
        {{"--charset", "WINDOWS-1251"}, false, "\xCF\xF0\xE8\xE2\xE5\xF2\r\n", "Привет\r\n"},
        {{"--charset", "WINDOWS-1251"}, true, "\xCF\xF0\xE8\xE2\xE5\xF2\r\n", "Привет\r\n"},
        {{"--raw"},
         false,
         std::string("\xCF\xF0\xE8\x00\r\n", 6),
         std::string("\xCF\xF0\xE8\x00\r\n", 6)},
        {{"--ansi"}, false, "\x1b[1;32mok\x1b[0m\r\n", "\x1b[1;32mok\x1b[0m\r\n"},
        {{}, false, "\x1b[1;32mok\x1b[0m\r\n", "\\x1b[1;32mok\\x1b[0m\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir;
        SocatPair pair(dir);
        ASSERT_TRUE(pair.Ready()) << pair.Log();
        ChildProcess far(FarEnd({pair.B(), "talk"}));
        ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
        std::vector<std::string> args = {"--console", "--port", pair.A()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess::Setup setup = Commtest(args);
        setup.stdoutIsTerminal = c.terminal;
        ChildProcess console(setup);
        ASSERT_TRUE(console.WriteInput("hi\n"));  // once it reaches the far end, the port is open
        ASSERT_TRUE(far.WaitStdoutContains("got ", kTerminalLimit)) << far.Err() << console.Err();
        // The bytes travel to the far end in hex because its commands are lines of text: a CR, LF
        // or zero in the data would break the command. "\x1b[" becomes "1b5b", for instance.
        std::string hex;
        for (char b : c.sent) {
            char two[3];
            // Without the cast a signed char would be widened with its sign: 0xCF would print as
            // ffffffcf and be cut to "ff" by the three-byte buffer.
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
            hex += two;
        }
        ASSERT_TRUE(far.WriteInput("write " + hex + "\n"));
        ASSERT_TRUE(console.WaitStdoutContains(c.shown, kTerminalLimit)) << console.Out();
        console.CloseInput();
        EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();
        // The wait above is content with the text being somewhere in the output; this asks that
        // nothing stands before or after it.
        EXPECT_EQ(console.Out(), c.shown);
        far.CloseInput();
    }
}

// ---- hex dump and time stamps ------------------------------------------------------

TEST(ConsoleViews, HexShowsEachChunkAsRowsOfSixteenWithRunningOffsets) {
    FarSide peer;
    ChildProcess child(Commtest({"--console", "--hex", "--port", peer.SlavePath()}));
    ASSERT_TRUE(child.WriteInput("go\n"));
    ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");
    // The length is given because of the zero byte: 16 printable bytes fill one row and the other
    // 4 start a second, which is padded so that its text column stays in line. Bytes that are not
    // printable show as dots.
    ASSERT_TRUE(peer.WriteAll(std::string_view("0123456789abcdef\x00\x01\xfe\xff", 20)));
    const std::string rows =
        "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
        "00000010  00 01 fe ff                                       |....|\n";
    ASSERT_TRUE(child.WaitStdoutContains(rows, kTerminalLimit)) << child.Out();
    // Sent only after the first rows have shown, so that it arrives as a chunk of its own. It gets
    // a new row although the last one had room, and the offset runs on: 16 + 4 = 20, which is
    // 0x14.
    ASSERT_TRUE(peer.WriteAll("XY"));
    const std::string next = "00000014  58 59                                             |XY|\n";
    ASSERT_TRUE(child.WaitStdoutContains(next, kTerminalLimit)) << child.Out();
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0);
    EXPECT_EQ(child.Out(), rows + next);
}

// Formats a time the way the console stamps it, so that the two can be compared as text. Seconds
// and milliseconds come from one count, cut and not rounded: 1700000000005 ms gives second
// 1700000000 and ".005".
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

TEST(ConsoleViews, TimestampsPutEachLineOrHexRowAfterItsLocalArrivalTime) {
    for (const bool hex : {false, true}) {
        FarSide peer;
        std::vector<std::string> args = {"--console", "--timestamps", "--port", peer.SlavePath()};
        if (hex) args.push_back("--hex");
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.WriteInput("go\n"));
        ASSERT_EQ(FarSideReads(peer, 4), "go\r\n");
        // Taken once the port is open and before the first byte is sent; its partner is taken
        // after the last text has shown. The arrival times must therefore lie between the two.
        const auto start = std::chrono::system_clock::now();
        ASSERT_TRUE(peer.WriteAll("one\r\n"));
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|one..|\n" : "one\r\n", kTerminalLimit))
            << child.Out();
        ASSERT_TRUE(peer.WriteAll("two"));  // no line end: the line goes on in the next chunk
        // Waiting here keeps "two" and "three" in separate chunks. In hex each then has a row and
        // a stamp of its own, while in text they are one line, "twothree", with a single stamp.
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|two|\n" : "two", kTerminalLimit))
            << child.Out();
        ASSERT_TRUE(peer.WriteAll("three\r\n"));
        ASSERT_TRUE(child.WaitStdoutContains(hex ? "|three..|\n" : "three\r\n", kTerminalLimit));
        const auto end = std::chrono::system_clock::now();
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0);

        // The stamp is a capture group, so the match yields two times in text mode and three in
        // hex. The counts in braces are the padding up to the text column, which starts 50
        // characters after the start of the hex bytes: 5 bytes take 14 characters and leave 36, 3
        // take 8 and leave 42, 7 take 20 and leave 30.
        const std::string stamp = R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\])";
        const std::regex shape =
            hex ? std::regex(stamp + " 00000000  6f 6e 65 0d 0a {36}\\|one\\.\\.\\|\n" + stamp +
                             " 00000005  74 77 6f {42}\\|two\\|\n" + stamp +
                             " 00000008  74 68 72 65 65 0d 0a {30}\\|three\\.\\.\\|\n")
                : std::regex(stamp + " one\r\n" + stamp + " twothree\r\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(child.Out(), m, shape)) << child.Out();
        // Fixed-width local times: their order as text is their order in time.
        const std::string from = LocalStamp(start - std::chrono::milliseconds(1));
        const std::string to = LocalStamp(end);
        // Group 0 is the whole match, so the stamps start at 1. Neighbours may be equal, since two
        // chunks can arrive within the same millisecond.
        for (size_t i = 1; i < m.size(); ++i) {
            EXPECT_LE(from, m[i].str()) << child.Out();
            EXPECT_LE(m[i].str(), to) << child.Out();
            if (i > 1) {
                EXPECT_LE(m[i - 1].str(), m[i].str());
            }
        }
    }
}

// 500 lines at the pace of a 115200-baud line (11.5 KB/s) arrive in chunks
// that end anywhere in a line; one line comes in two halves 0.2 s apart.
// Each line still gets exactly one stamp, at its start.
TEST(ConsoleViews, FiveHundredPacedLinesGetFiveHundredStampsAndNoneInsideALine) {
    REQUIRE_THIRD_PARTY_CLIENT();
    TempDir dir;
    SocatPair pair(dir);
    ASSERT_TRUE(pair.Ready()) << pair.Log();
    // A line is 35 bytes with its CR LF, so 500 of them are 17500 bytes, about a second and a half
    // at 11500 bytes a second.
    ChildProcess far(FarEnd({pair.B(), "paced", "500", "11500"}));
    ASSERT_TRUE(far.WaitStdoutContains("ready", kTerminalLimit)) << far.Err();
    ChildProcess console(Commtest({"--console", "--timestamps", "--port", pair.A()}));
    ASSERT_TRUE(console.WriteInput("!\n"));  // once it reaches the far end, the port is open
    ASSERT_TRUE(far.WaitStdoutContains("sent", kTerminalLimit)) << far.Err() << console.Err();
    ASSERT_TRUE(console.WaitStdoutContains("paced line 499 of a steady stream\r\n", kTerminalLimit))
        << console.Out();
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kLimitMs), 0) << console.Err();

    const std::regex line(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] paced line (\d{3}) of a steady stream)");
    const std::string& out = console.Out();
    size_t lines = 0, stamps = 0;
    // Walks the output line by line and matches each against the full pattern, so a missing stamp,
    // a second one or a blank line stops the test at that line. The number in the text must equal
    // the count so far, from 000 to 499, which also shows up lost, doubled or swapped lines.
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "an unended line at the end: " << out.substr(at);
        const std::string text = out.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "line " << lines << ": " << text;
        EXPECT_EQ(std::stoul(m[1].str()), lines);
        ++lines;
        at = end + 2;
    }
    // Counts stamps apart from the line walk, over the whole output. The paced text has no "] " of
    // its own, so a count other than 500 means a stamp too many or too few.
    for (size_t at = 0; (at = out.find("] ", at)) != std::string::npos; ++at) ++stamps;
    EXPECT_EQ(lines, 500u);
    EXPECT_EQ(stamps, 500u);
}

// ---- --reconnect -----------------------------------------------------------------------

TEST(ConsoleReconnect, TheFarSideVanishingAndReturningUnderTheSameLinkIsFollowed) {
    // The console is given a symbolic link and not the terminal's own path, because the returning
    // device is a different pseudo-terminal. Following it works only if the console opens the name
    // afresh at each try.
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
    ASSERT_TRUE(child.WaitStderrContains(
        link + ": the device went away; waiting for it to return\n", kTerminalLimit))
        << child.Err();
    // Said once, in the console's words only.
    EXPECT_TRUE(child.Err().starts_with("commtest: " + link +
                                        ": the device went away; waiting for it to return\n"))
        << child.Err();
    // What is typed meanwhile is refused, and said so.
    ASSERT_TRUE(child.WriteInput("lost?\n"));
    // The count is of bytes as they would go on the line: "lost?" is 5, and the line feed typed
    // becomes CR LF, which makes 7.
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
    // These are the first bytes the new device gets. Had the refused line been kept and sent on
    // reopening, "lost?" would be read here instead.
    EXPECT_EQ(FarSideReads(second, 5), "two\r\n");
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    // Standard output holds the device's data alone; the messages about leaving and returning went
    // to standard error.
    EXPECT_EQ(child.Out(), "back\r\n");
}

// The same missing link is tried twice. Without --reconnect the program gives up with status 1;
// with it the program waits, and announces even the first successful opening as "reopened".
TEST(ConsoleReconnect, AMissingDeviceAtStartIsWaitedForOnlyWithReconnect) {
    TempDir dir;
    const std::string link = dir.File("ttyLATE");
    {
        ChildProcess child(Commtest({"--console", "--port", link}));
        EXPECT_EQ(child.WaitExit(kTerminalLimit), 1);
        EXPECT_EQ(child.Err(), "commtest: " + link + ": cannot open: no such device\n");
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
        EXPECT_EQ(child.Err(), "commtest: " + dir.Path() + ": cannot open: not a serial device\n");
        EXPECT_EQ(child.Out(), "");
    }
    // No permission. Root may open anything, so the program runs as the
    // unprivileged user nobody, on a terminal device only root may open.
    if (!Have("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    Pty peer({.raw = true});
    // Mode 0600 leaves access to the owner alone. The child has another user id and no
    // supplementary groups, so nothing grants it the device.
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0600), 0);
    // setpriv replaces itself with the program after changing the ids, so the exit status and the
    // messages read below are the console's own.
    ChildProcess child(
        Program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                 COMMTEST_PATH, "--console", "--port", peer.SlavePath()}));
    EXPECT_EQ(child.WaitExit(kTerminalLimit), 1) << child.Err();
    EXPECT_EQ(child.Err(), "commtest: " + peer.SlavePath() + ": cannot open: permission denied\n");
}

// ---- the port list over a scratch tree -------------------------------------------------

ChildProcess::Setup ListPortsIn(const testsupport::SysfsTree& tree, std::vector<std::string> args) {
    // Sends the program's search for ports to the scratch tree through two environment variables.
    // Ports of the machine running the test then stay out of the list, which lets the tests
    // compare the whole output.
    ChildProcess::Setup setup = Commtest(std::move(args));
    setup.env = {{"COMMTEST_SYSFS_ROOT", tree.Sys().string()},
                 {"COMMTEST_DEV_ROOT", tree.Dev().string()}};
    return setup;
}

TEST(ConsoleListPorts, ShowsPathByIdNamesDriverAndUsbDetailsFromSysfs) {
    testsupport::SysfsTree t;
    t.AddTty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    // The attributes sit on the USB device's directory, two levels above the tty's, so the program
    // has to climb to find them. Their values end in a line feed, which must be dropped for
    // "0403:6015" to come out on one line.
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
    // ttyS4 comes first although it was added last: the list is not in order of creation. It has
    // no by-id link and no USB parent, and those lines are left out for it instead of being shown
    // empty.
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
    // A device present at the start is listed in the full form and not as an arrival.
    EXPECT_EQ(child.Out(), dev + "/ttyS0\n  driver: serial8250\n");

    // A USB adapter comes (its by-id link after its node, as udev does), and goes.
    t.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
    ASSERT_TRUE(child.WaitStdoutContains("arrived " + dev + "/ttyACM0\n", kTerminalLimit))
        << child.Out();
    // Neither the late link of a device already announced nor a plain file in the device directory
    // may print a line. Nothing is waited for here; the comparison of the whole output at the end
    // would show either one.
    t.AddById("usb-Arduino_Uno_1234-if00", "ttyACM0");
    std::ofstream(t.Dev() / "not-a-tty") << "";
    t.RemoveNode("ttyACM0");
    ASSERT_TRUE(child.WaitStdoutContains("removed " + dev + "/ttyACM0\n", kTerminalLimit))
        << child.Out();
    t.AddNode("ttyACM0");
    const std::string arrived = "arrived " + dev + "/ttyACM0\n";
    // The first arrival is already in the output, so a simple search would succeed at once. The
    // first and last places found differ only when the text is there twice; when it is absent both
    // are npos and the wait goes on.
    ASSERT_TRUE(child.WaitOutput(
        [&](const std::string& out, const std::string&) {
            return out.find(arrived) != out.rfind(arrived);
        },
        kTerminalLimit))
        << child.Out();
    // An interrupt is the normal way to end the watch, hence status 0.
    child.Signal(SIGINT);
    EXPECT_EQ(child.WaitExit(kLimitMs), 0);
    EXPECT_EQ(child.Out(), dev + "/ttyS0\n  driver: serial8250\n" + "arrived " + dev +
                               "/ttyACM0\n" + "removed " + dev + "/ttyACM0\n" + "arrived " + dev +
                               "/ttyACM0\n");
}

// ---- the window's toolkit options --------------------------------------------------------

TEST(WindowOptions, QtsOwnStandardOptionsAreAcceptedNotRefused) {
    // Qt's options have a single dash and stand on both sides of the program's own --demo, so the
    // two kinds must be told apart wherever they appear.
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
    // 128 + 15 = 143, the shell's convention for an end by SIGTERM. A refused option would have
    // ended the program earlier, with a usage message, which the last check rules out.
    EXPECT_EQ(window.WaitExit(kLimitMs), 128 + SIGTERM) << window.Err();
    EXPECT_EQ(window.Err().find("usage: commtest"), std::string::npos);
}

}  // namespace
