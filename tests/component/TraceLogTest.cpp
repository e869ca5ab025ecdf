// The trace log, byte for byte on real files: its lines, the lines of
// LogLastError, its buffer, and its program-wide state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "component/Comm32.h"
#include "component/FormatLastError.h"
#include "component/Hooks.h"
#include "component/TraceLog.h"
#include "component/WorkerThreads.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadFileBytes;

class TraceLog : public ::testing::Test {
  protected:
    void SetUp() override { comm32_internal::EmptyLogFileName(); }
    void TearDown() override {
        comm32_internal::EmptyLogFileName();
        try {
            comm32_internal::CloseLogFile();
        } catch (const EInOutError&) {
        }
    }
    // Names the log and opens it, as OpenPort does for a component with a name.
    std::string OpenLog(const std::string& name = "trace.log") {
        const std::string path = dir_.File(name);
        comm32_internal::SetLogFileName(path);
        comm32_internal::OpenLogFile(path);
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(TraceLog, EachLineEndsInCarriageReturnAndLineFeed) {
    const std::string path = OpenLog();
    LogMessage("Stopping the Comm");
    LogMessage("");
    LogMessage("Closing Read Thread ");
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), "Stopping the Comm\r\n\r\nClosing Read Thread \r\n");
}

TEST_F(TraceLog, NothingIsWrittenWhileTheNameIsEmptyEvenWithTheFileOpen) {
    const std::string path = OpenLog();
    comm32_internal::EmptyLogFileName();
    LogMessage("not written");
    LogLastError(5, "not written either: ");
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), "");
}

struct ErrorLine {
    DWORD code;
    const char* prefix;  // null: none
    std::string entry;   // the bytes that reach the file
};

TEST_F(TraceLog, LogLastErrorWritesThePrefixAndTheQuotedSystemText) {
    const std::string thousand(1000, 'p');
    const ErrorLine lines[] = {
        // The system text's own CR LF puts the closing quote alone on the next line.
        {6, "Unable to SetupReadEvent: ",
         "Unable to SetupReadEvent: GetLastError returned: \"The handle is invalid.\r\n\"\r\n"},
        {5, nullptr, "GetLastError returned: \"Access is denied.\r\n\"\r\n"},
        {5, "", "GetLastError returned: \"Access is denied.\r\n\"\r\n"},
        // A prefix without a separator runs straight on.
        {8, "Unable to create Read thread",
         "Unable to create Read threadGetLastError returned: \"Not enough memory resources are "
         "available to process this command.\r\n\"\r\n"},
        // No English text: the lookup's own failure, in unsigned decimal.
        {2147483648u, "x: ",
         "x: GetLastError returned: \"FormatMessage failed on error 2147483648 for the following "
         "reason: 317\"\r\n"},
        {4294967295u, "",
         "GetLastError returned: \"FormatMessage failed on error 4294967295 for the following "
         "reason: 317\"\r\n"},
        {12345, "Write WAIT_FAILED: ",
         "Write WAIT_FAILED: GetLastError returned: \"FormatMessage failed on error 12345 for the "
         "following reason: 317\"\r\n"},
        // A text with insert sequences is looked up without arguments and refused.
        {317, "",
         "GetLastError returned: \"FormatMessage failed on error 317 for the following reason: "
         "87\"\r\n"},
        // Copied literally: nothing is a format directive.
        {5, "100% %s %d %1 %n: ",
         "100% %s %d %1 %n: GetLastError returned: \"Access is denied.\r\n\"\r\n"},
        // Cut after the 1023rd character, inside the system text; the rest is lost.
        {6, thousand.c_str(),
         (thousand + "GetLastError returned: \"The handle is invalid.\r\n\"").substr(0, 1023) +
             "\r\n"},
    };
    for (const ErrorLine& line : lines) {
        SCOPED_TRACE(line.code);
        const std::string path = OpenLog();
        LogLastError(line.code, line.prefix);
        comm32_internal::CloseLogFile();
        EXPECT_EQ(ReadFileBytes(path), line.entry);
    }
}

TEST_F(TraceLog, ALongLineIsCutAfterTheCharacter1023) {
    const std::string path = OpenLog();
    const std::string prefix(1500, 'a');
    LogLastError(5, prefix.c_str());
    LogMessage(prefix.c_str());  // LogMessage itself does not cut
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), std::string(1023, 'a') + "\r\n" + prefix + "\r\n");
}

TEST_F(TraceLog, FormatLastErrorWithACallersBuffer) {
    char buffer[64];
    EXPECT_EQ(FormatLastError(6, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "The handle is invalid.\r\n");
    // The failure text is cut to the buffer, never written past it.
    char small[16];
    EXPECT_EQ(FormatLastError(99999, small, sizeof small), small);
    EXPECT_STREQ(small, "FormatMessage f");
    EXPECT_EQ(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0x0409);

    const size_t blocks = PlatformLiveBlocks();
    char* text = FormatLastError(99999, nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "FormatMessage failed on error 99999 for the following reason: 317");
    EXPECT_EQ(PlatformLiveBlocks(), blocks + 1);  // the caller's to free
    LocalFree(text);
    EXPECT_EQ(PlatformLiveBlocks(), blocks);
}

TEST_F(TraceLog, WhileOpenTheFileLacksAtMostTheLast128Bytes) {
    const std::string path = OpenLog();
    std::string written;
    for (int i = 0; i < 20; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the trace";
        LogMessage(line.c_str());
        written += line + "\r\n";
        const std::string onDisk = ReadFileBytes(path);
        ASSERT_EQ(onDisk, written.substr(0, onDisk.size()));
        EXPECT_LE(written.size() - onDisk.size(), 128u);
    }
    EXPECT_LT(ReadFileBytes(path).size(), written.size());  // some of it is still held
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), written);
}

TEST_F(TraceLog, OnACharacterDeviceEachLineGoesOutAtOnce) {
    testsupport::Pty pty({.nonBlocking = false, .raw = true});
    comm32_internal::SetLogFileName(pty.SlavePath());
    comm32_internal::OpenLogFile(pty.SlavePath());
    LogMessage("Waiting for data from comm connection.");
    EXPECT_EQ(pty.Read(40), "Waiting for data from comm connection.\r\n");
    LogLastError(6, "Unable to SetCommMask: ");
    const std::string entry =
        "Unable to SetCommMask: GetLastError returned: \"The handle is invalid.\r\n\"\r\n";
    EXPECT_EQ(pty.Read(entry.size()), entry);
}

TEST_F(TraceLog, EachOpeningStartsAFreshFile) {
    const std::string path = OpenLog();
    LogMessage("first opening");
    comm32_internal::CloseLogFile();
    comm32_internal::OpenLogFile(path);
    LogMessage("second opening");
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), "second opening\r\n");
}

TEST_F(TraceLog, LinesOfSeveralThreadsNeverInterleave) {
    const std::string path = OpenLog();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    auto lineOf = [](int thread, int index) {
        // Lengths differ from line to line, so that lines straddle the buffer's end.
        return "thread " + std::to_string(thread) + " line " + std::to_string(index) + " " +
               std::string(static_cast<size_t>(index % 97), static_cast<char>('a' + thread));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &lineOf] {
            for (int i = 0; i < kLines; ++i) LogMessage(lineOf(t, i).c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    comm32_internal::CloseLogFile();

    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) expected.insert(lineOf(t, i));
    }
    const std::string content = ReadFileBytes(path);
    std::multiset<std::string> found;
    std::vector<int> nextOf(kThreads, 0);
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = content.substr(start, end - start);
        found.insert(line);
        // Each thread's lines keep their order.
        const int t = line[7] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(line, lineOf(t, nextOf[t]++));
        start = end + 2;
    }
    EXPECT_EQ(found, expected);
}

// A worker's run body that writes one line while the name is in force but
// the log is not open, and records whether anything left LogMessage.
class LoggingThread : public TCommThread {
  public:
    std::atomic<bool> raised{false};

  protected:
    void Execute() override {
        try {
            LogMessage("dropped");
        } catch (...) {
            raised = true;
        }
    }
};

TEST_F(TraceLog, ALineThatCannotBeWrittenRaisesOnTheOwnersThreadAndIsDroppedOnAWorker) {
    comm32_internal::SetLogFileName(dir_.File("never-opened.log"));
    try {
        LogMessage("raises");
        ADD_FAILURE() << "nothing raised";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 103);
        EXPECT_EQ(e.Message(), "I/O error 103");
    }
    EXPECT_THROW(LogLastError(5, "raises too: "), EInOutError);

    LoggingThread worker;
    worker.Resume();
    ASSERT_EQ(WaitForSingleObject(worker.Handle(), testsupport::kLimitMs), WAIT_OBJECT_0);
    EXPECT_FALSE(worker.raised);
}

TEST_F(TraceLog, CreatingAComponentEmptiesTheProgramWideName) {
    const std::string path = OpenLog();
    LogMessage("before");
    {
        TComm32 second(nullptr);
        LogMessage("after the second component was made");
    }
    comm32_internal::SetLogFileName(path);
    LogMessage("named again");
    comm32_internal::CloseLogFile();
    EXPECT_EQ(ReadFileBytes(path), "before\r\nnamed again\r\n");
}

// The child's side of the test below: a port whose log is a FIFO whose
// reader has gone, in a process that takes SIGPIPE as it comes. Gives 0 when
// every line fared as it should, and the number of the first check that
// failed otherwise; a SIGPIPE ends the process by that signal.
int LinesToAFifoWithoutReader(const std::string& fifo) {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 10;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return 11;
    testsupport::Pty peer;
    TComm32 comm(nullptr);
    comm.SetCommPort(peer.SlavePath());
    comm.SetBaudRate(9600);
    comm.SetCommsLogFileName(fifo);
    if (!comm.OpenPort()) return 12;
    ::close(reader);
    // A worker's line: the write thread traces each request before it writes
    // it, so the byte at the far end says the line was tried.
    if (!comm.SendData("x", 1)) return 13;
    if (peer.Read(1) != "x") return 14;
    // The owner's line raises the code of a pipe without a reader.
    try {
        LogMessage("the owner's line");
        return 15;
    } catch (const EInOutError& e) {
        if (e.ErrorCode != 109) return 16;
    }
    // ClosePort closes the port and the log, then raises the same.
    try {
        comm.ClosePort();
        return 17;
    } catch (const EInOutError& e) {
        if (e.ErrorCode != 109) return 18;
    }
    return comm32_internal::TestAccess::CommHandle(comm) ? 19 : 0;
}

// The library never takes a signal for the program: with the log on a FIFO
// whose reader went, a worker's line is dropped and the owner's lines raise
// the input/output exception, in a program that does not ignore SIGPIPE.
TEST_F(TraceLog, AFifoWhoseReaderWentNeverEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string fifo = dir_.File("trace.fifo");
    EXPECT_EXIT(
        {
            const int result = LinesToAFifoWithoutReader(fifo);
            std::filesystem::remove_all(dir_.Path());  // the child's own folder
            ::_exit(result);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
