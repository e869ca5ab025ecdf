// --baud (or -b, with the device as a bare argument), --read-interval and
// --log on the console's command line reach the component, as the built
// program shows them: the line speed in the pty's
// settings seen from its far side, the read interval in how received bytes
// are cut into chunks (one output line each), and the trace log written to
// the named file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/ChildProcess.h"
#include "support/Commtest.h"
#include "support/FarSide.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace {

using testsupport::ChildProcess;
using testsupport::Commtest;
using testsupport::FarSide;
using testsupport::kLimitMs;
using testsupport::Pty;

// Sends one line through the program and reads it at the far side: the port
// is open once it has come.
bool LineGoesThrough(ChildProcess& child, Pty& peer) {
    if (!child.WriteInput("ping\n")) return false;
    std::string got(6, '\0');
    return peer.ReadExactly(got) && got == "ping\r\n";
}

speed_t FarSideSpeed(Pty& peer) {
    termios t{};
    if (::tcgetattr(peer.Master(), &t) != 0) return 0;
    return ::cfgetospeed(&t);
}

TEST(ConsoleOptions, BaudSetsTheLineSpeedInTheLongAndTheFamiliarShortForms) {
    // Rows of different speeds, so that the speed seen cannot be one the pty had anyway.
    struct Row {
        std::vector<std::string> args;  // PORT stands for the device
        speed_t code;
    } rows[] = {
        {{"--port", "PORT", "--baud", "57600"}, B57600},
        {{"-b", "115200", "PORT"}, B115200},
        {{"PORT", "-b1200"}, B1200},
        {{"-p", "PORT", "--baud=2400"}, B2400},
    };
    for (const Row& row : rows) {
        FarSide peer;
        std::vector<std::string> args = {"--console"};
        for (const std::string& arg : row.args)
            args.push_back(arg == "PORT" ? peer.SlavePath() : arg);
        SCOPED_TRACE(args[1] + " " + args[2]);
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
        EXPECT_EQ(FarSideSpeed(peer), row.code);
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    }
}

// Bytes that come with a pause shorter than the read interval between them
// are one chunk; with the default interval of 25 ms the same pause cuts them
// in two. The hex view shows it: each chunk starts a row of its own. The
// pause is the input here, not a wait for something to happen.
TEST(ConsoleOptions, ReadIntervalDecidesWhereAChunkEnds) {
    constexpr auto kPause = std::chrono::milliseconds(300);
    struct Row {
        std::vector<std::string> options;
        std::string output;
    };
    const Row rows[] = {
        {{"--read-interval", "2000"},
         "00000000  66 69 72 73 74 73 65 63  6f 6e 64                 |firstsecond|\n"},
        {{},
         "00000000  66 69 72 73 74                                    |first|\n"
         "00000005  73 65 63 6f 6e 64                                 |second|\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        FarSide peer;
        std::vector<std::string> args = {"--console", "--hex", "--port", peer.SlavePath()};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ChildProcess child(Commtest(args));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
        // The read thread hands a chunk on before it asks for the next: bytes
        // that came in between would be waiting at that read and end it at
        // once. They come once it waits.
        ASSERT_TRUE(child.WaitAllThreadsAsleep(kLimitMs));
        ASSERT_TRUE(peer.WriteAll("first"));
        std::this_thread::sleep_for(kPause);
        ASSERT_TRUE(peer.WriteAll("second"));
        ASSERT_TRUE(child.WaitStdoutContains("ond|\n", kLimitMs)) << child.Out();
        EXPECT_EQ(child.Out(), row.output);
        child.CloseInput();
        EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    }
}

TEST(ConsoleOptions, LogWritesTheTraceOfTheOpeningToTheFile) {
    testsupport::TempDir dir;
    const std::string log = dir.File("console.log");
    FarSide peer;
    ChildProcess child(Commtest({"--console", "--port", peer.SlavePath(), "--log", log}));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(LineGoesThrough(child, peer)) << child.Err();
    // A line the other way, so that the read thread has read before the close.
    ASSERT_TRUE(peer.WriteAll("pong\r\n"));
    ASSERT_TRUE(child.WaitStdoutContains("pong", kLimitMs)) << child.Out();
    child.CloseInput();
    EXPECT_EQ(child.WaitExit(kLimitMs), 0) << child.Err();
    const std::string text = testsupport::ReadFileBytes(log);
    // Its read went pending, or found the line already there.
    EXPECT_TRUE(text.find("Waiting for data from comm connection.\r\n") != std::string::npos ||
                text.find("Data waiting for ReadFile: \r\n") != std::string::npos)
        << text;
    EXPECT_NE(text.find("Writing to comm port\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Stopping the Comm\r\nClosing Read Thread \r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Write thread shutting down\r\n"), std::string::npos) << text;
}

}  // namespace
