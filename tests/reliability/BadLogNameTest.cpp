// Trace log names that cannot be used: a name the class library's file
// cannot create is refused by OpenPort with its input/output exception before
// the device is touched; an empty name means no log; /dev/full opens, and
// every line written on the owner's thread then fails with "Disk full".
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/PortFixture.h"
#include "support/Pump.h"

namespace {

using comm32_internal::TestAccess;

class BadLogName : public testsupport::PortTest {
  protected:
    // The device is untouched: another opener gets it.
    void ExpectDeviceFree() {
        HANDLE other = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
};

// OpenPort with `logName` raises EInOutError; its number, or -1 when it did
// not raise (-2 for another exception, -3 when the port counts as open).
int RefusalOf(const std::string& port, const std::string& logName, std::string* message) {
    TComm32 comm(nullptr);
    comm.SetCommPort(port);
    comm.SetBaudRate(9600);
    comm.SetCommsLogFileName(logName);
    int result = -1;
    try {
        comm.OpenPort();
    } catch (const EInOutError& e) {
        result = e.ErrorCode;
        if (message) *message = e.Message();
    } catch (...) {
        result = -2;
    }
    if (TestAccess::CommHandle(comm)) result = -3;
    comm32_internal::EmptyLogFileName();
    return result;
}

struct RefusedLog {
    const char* label;
    std::function<std::string(const std::string& folder)> make;
    int errorCode;
    const char* message;
};

class RefusedLogName : public BadLogName, public ::testing::WithParamInterface<RefusedLog> {};

TEST_P(RefusedLogName, IsRefusedBeforeTheDeviceIsTouched) {
    const RefusedLog& c = GetParam();
    std::string message;
    EXPECT_EQ(RefusalOf(pty_.SlavePath(), c.make(dir_.Path()), &message), c.errorCode);
    EXPECT_EQ(message, c.message);
    ExpectDeviceFree();
}

const RefusedLog kRefusedLogs[] = {
    // The class library's file record holds at most 259 characters.
    {"ThreeHundredCharacters",
     [](const std::string& folder) {
         const std::string start = folder + "/";
         return start + std::string(300 - start.size(), 'l');
     },
     3, "Invalid filename"},
    {"MissingFolder", [](const std::string& folder) { return folder + "/missing/trace.log"; }, 3,
     "Invalid filename"},
    {"Directory", [](const std::string& folder) { return folder; }, 5, "File access denied"},
};

INSTANTIATE_TEST_SUITE_P(Table, RefusedLogName, ::testing::ValuesIn(kRefusedLogs),
                         [](const auto& info) { return std::string(info.param.label); });

// Runs `body` in a child process with the rights of user and group 65534
// (nobody), within a limit; its exit status, or -1 when it could not run.
int RunUnprivileged(const std::function<int()>& body) {
    int done[2];
    if (::pipe(done) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::close(done[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(200);
        }
        ::_exit(body());
    }
    ::close(done[1]);
    // The write end closes when the child ends.
    pollfd p{done[0], POLLIN, 0};
    const bool ended = ::poll(&p, 1, static_cast<int>(testsupport::kLimitMs)) == 1;
    ::close(done[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` as the owner's thread of its own components, on a thread of its
// own, and waits for it within the limit. When the limit passes, `release`
// (run on this thread, given the event set when `body` ends) must free
// whatever holds `body`, so that the thread can still be joined. True when
// `body` ended within the limit.
bool OwnerEndsInTime(const std::function<void()>& body,
                     const std::function<void(HANDLE ended)>& release) {
    const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        body();
        SetEvent(done);
    });
    const bool inTime = WaitForSingleObject(done, testsupport::kLimitMs) == WAIT_OBJECT_0;
    if (!inTime) release(done);
    owner.join();
    CloseHandle(done);
    return inTime;
}

// Reads whatever the FIFO's reader end holds until `done` is set, so that a
// writer held by a full FIFO can finish.
void DrainFifoUntil(int reader, HANDLE done) {
    char sink[4096];
    while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0 && ::read(reader, sink, sizeof sink) < 0 && errno != EAGAIN) {
            return;
        }
    }
}

// A FIFO that no one reads: OpenPort refuses it at once (109, what writing to
// a pipe without a reader gives) instead of waiting in open() for a reader.
TEST_F(BadLogName, AFifoWithoutAReaderIsRefusedAtOnce) {
    const std::string fifo = dir_.File("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int code = -1;
    int reader = -1;
    const bool inTime =
        OwnerEndsInTime([&] { code = RefusalOf(pty_.SlavePath(), fifo, nullptr); },
                        [&](HANDLE) {
                            // A reader lets the held open() go on; it stays until
                            // the owner has ended, so no line meets a pipe
                            // without a reader.
                            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        });
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(inTime) << "OpenPort waited for a reader of the log";
    EXPECT_EQ(code, 109);
    ExpectDeviceFree();
}

// A FIFO whose reader stops reading: the lines that do not fit are dropped
// and counted, and neither the worker threads nor ClosePort are held by the
// log; the lines that did go out are whole.
TEST_F(BadLogName, AFifoThatStopsDrainingDropsLinesInsteadOfHoldingThePort) {
    const std::string fifo = dir_.File("trace.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);  // the smallest pipe: a few lines fill it
    unsigned long long dropped = 0;
    bool closed = false;
    const bool inTime = OwnerEndsInTime(
        [&] {
            TComm32 comm(nullptr);
            Configure(comm);
            comm.SetCommsLogFileName(fifo);
            try {
                if (!comm.OpenPort()) return;
                // Each request is a trace line of the write thread.
                for (int i = 0; i < 400; ++i) comm.SendData("x", 1);
                comm.Drain(testsupport::kLimitMs);
                dropped = comm32_internal::DroppedLogLines();
                comm.ClosePort();
                closed = TestAccess::CommHandle(comm) == nullptr;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            comm.SetCommsLogFileName("");
        },
        [&](HANDLE ended) { DrainFifoUntil(reader, ended); });
    EXPECT_TRUE(inTime) << "the log held the port";
    EXPECT_TRUE(closed);
    EXPECT_GT(dropped, 0u);
    std::string written;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(reader, chunk, sizeof chunk)) > 0) written.append(chunk, n);
    ::close(reader);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.substr(written.size() - 2), "\r\n") << "a line was cut";
}

// Folder permissions do not stop root, so as root the opening runs in a child
// process that has given up its rights.
TEST_F(BadLogName, AFolderThatIsNotWritableIsRefusedBeforeTheDeviceIsTouched) {
    namespace fs = std::filesystem;
    const std::string readOnly = dir_.File("read-only");
    ASSERT_TRUE(fs::create_directory(readOnly));
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string logName = readOnly + "/trace.log";
    if (::geteuid() != 0) {
        std::string message;
        EXPECT_EQ(RefusalOf(pty_.SlavePath(), logName, &message), 5);
        EXPECT_EQ(message, "File access denied");
    } else {
        // The child must reach the folder: the test's own folder is root's only.
        fs::permissions(dir_.Path(), fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
        const int status = RunUnprivileged([&] {
            std::string message;
            const int code = RefusalOf(pty_.SlavePath(), logName, &message);
            if (code == 5 && message != "File access denied") return 100;
            return code < 0 ? 101 - code : code;
        });
        if (status == 200 || status == -1) {
            GTEST_SKIP() << "running as root, and no child without root's rights can be had";
        }
        EXPECT_EQ(status, 5) << "100: another message; 102: nothing raised; 103: another "
                                "exception; 104: the port was opened";
    }
    EXPECT_FALSE(fs::exists(logName));
    ExpectDeviceFree();
}

TEST_F(BadLogName, AnEmptyNameMeansNoLog) {
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetCommsLogFileName("");
    ASSERT_TRUE(comm.OpenPort());
    ASSERT_TRUE(comm.SendData("x\r\n", 3));
    EXPECT_EQ(pty_.Read(3), "x\r\n");
    comm.ClosePort();
    testsupport::PumpPending();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// /dev/full is a character device: the log opens, and each line goes out at
// once and fails. The worker threads drop their lines; on the owner's thread
// ClosePort still closes the port, then raises "Disk full" for its first line
// that could not be written. A second ClosePort finds the port closed.
TEST_F(BadLogName, DevFullOpensAndClosePortClosesThePortBeforeItRaisesDiskFull) {
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetCommsLogFileName("/dev/full");
    ASSERT_TRUE(comm.OpenPort());
    ASSERT_TRUE(comm.SendData("still sent\r\n", 12));
    EXPECT_EQ(pty_.Read(12), "still sent\r\n");
    try {
        comm.ClosePort();
        ADD_FAILURE() << "nothing raised";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 101);
        EXPECT_EQ(e.Message(), "Disk full");
    }
    EXPECT_EQ(TestAccess::CommHandle(comm), nullptr) << "the port stayed open";
    EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
    EXPECT_EQ(TestAccess::WriteThread(comm), nullptr);
    EXPECT_NO_THROW(comm.ClosePort());
    // The port is free again: the log name can change and it opens anew.
    comm.SetCommsLogFileName("");
    ASSERT_TRUE(comm.OpenPort());
    EXPECT_NO_THROW(comm.ClosePort());
    testsupport::PumpPending();
}

// Another component gives the program-wide log a name while this port, opened
// without a log, is open: every line of ClosePort fails with 103, and the
// port is closed all the same before the failure is raised.
TEST_F(BadLogName, ANameInForceWithNoLogOpenStillLetsClosePortClose) {
    TComm32 comm(nullptr);
    Configure(comm);
    ASSERT_TRUE(comm.OpenPort());
    {
        TComm32 other(nullptr);
        other.SetCommsLogFileName(dir_.File("other.log"));
        try {
            comm.ClosePort();
            ADD_FAILURE() << "nothing raised";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, 103);
        }
        EXPECT_EQ(TestAccess::CommHandle(comm), nullptr) << "the port stayed open";
        other.SetCommsLogFileName("");
    }
    testsupport::PumpPending();
}

}  // namespace
