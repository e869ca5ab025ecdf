// The component on real pseudo-terminals: opening, its refusals, closing,
// and what each leaves behind.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/PortFixture.h"

namespace {

using comm32_internal::TestAccess;
using comm32_internal::TestHooks;
using testsupport::kLimitMs;

class Comm32 : public testsupport::PortTest {};

bool StillRunning(TThread* thread) {
    return thread && WaitForSingleObject(thread->Handle(), 0) == WAIT_TIMEOUT;
}

TEST_F(Comm32, ANewComponentHasItsConstructionValues) {
    TComm32 comm(nullptr);
    EXPECT_EQ(comm.CommPort(), "COM2");
    EXPECT_EQ(comm.CommsLogFileName(), "");
    EXPECT_EQ(comm.BaudRate(), 0u);
    EXPECT_EQ(comm.Bits(), 0u);
    EXPECT_EQ(comm.StopBits(), 0u);
    EXPECT_EQ(comm.ReadInterval(), 25);
    EXPECT_EQ(TComm32::DefaultReadInterval, 25);  // stored default and construction value agree
    EXPECT_NE(TestAccess::NotifyWindow(comm), nullptr);
    EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
    EXPECT_FALSE(comm.OnReceiveData());
    EXPECT_FALSE(comm.OnRequestHangup());
}

TEST_F(Comm32, AComponentBeingDesignedHasNoWindow) {
    TComponent form(nullptr);
    form.SetDesigning(true);
    auto* comm = new TComm32(&form);  // owned, and so designed, from its construction
    EXPECT_EQ(TestAccess::NotifyWindow(*comm), nullptr);
}

// What a program watches for its port is the file OpenPort opens: the COMn
// names map to serial devices, a path is its own.
TEST_F(Comm32, DevicePathIsTheFileOpenPortOpens) {
    const struct {
        const char* port;
        const char* path;
    } cases[] = {{"COM2", "/dev/ttyS1"},
                 {"\\\\.\\COM12", "/dev/ttyS11"},
                 {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                 {"", ""}};
    TComm32 comm(nullptr);
    for (const auto& c : cases) {
        comm.SetCommPort(c.port);
        EXPECT_EQ(comm.DevicePath(), c.path) << c.port;
    }
}

struct Line {
    uint32_t baud, bits, stopBits;
    speed_t speed;  // as the terminal reports it
};

TEST_F(Comm32, TheLineRunsAtBaudRateWithEightDataBitsAndOneStopBit) {
    const Line lines[] = {
        {9600, 7, 2, B9600},
        {115200, 8, 1, B115200},
        {19200, 5, 1, B19200},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.baud);
        // Another setting on the line first, so that the opening has to change it.
        termios settings{};
        ASSERT_EQ(::tcgetattr(pty_.Master(), &settings), 0);
        settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | CSTOPB;
        ::cfsetspeed(&settings, B300);
        ASSERT_EQ(::tcsetattr(pty_.Master(), TCSANOW, &settings), 0);

        TComm32 comm(nullptr);
        Configure(comm);
        comm.SetBaudRate(line.baud);
        comm.SetBits(line.bits);
        comm.SetStopBits(line.stopBits);
        ASSERT_TRUE(comm.OpenPort());

        ASSERT_EQ(::tcgetattr(pty_.Master(), &settings), 0);  // the slave's, seen from the master
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(::cfgetospeed(&settings), line.speed);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(TestAccess::CommHandle(comm), &dcb));
        EXPECT_EQ(dcb.BaudRate, line.baud);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(comm.Bits(), line.bits);  // the properties keep their values
        EXPECT_EQ(comm.StopBits(), line.stopBits);
        comm.ClosePort();
    }
}

TEST_F(Comm32, BaudRateZeroStillOpensWithTheTimeOutsInForce) {
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetBaudRate(0);
    comm.SetReadInterval(40);
    ASSERT_TRUE(comm.OpenPort());
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(TestAccess::CommHandle(comm), &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 40u);
    comm.ClosePort();
}

TEST_F(Comm32, TheTimeOutsFollowReadInterval) {
    const struct {
        int32_t interval;
        DWORD expected;
    } cases[] = {{25, 25}, {0, 0}, {-1, 4294967295u}, {1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        TComm32 comm(nullptr);
        Configure(comm);
        if (c.interval != comm.ReadInterval()) comm.SetReadInterval(c.interval);
        ASSERT_TRUE(comm.OpenPort());
        COMMTIMEOUTS timeouts{1, 1, 1, 1, 1};
        ASSERT_TRUE(GetCommTimeouts(TestAccess::CommHandle(comm), &timeouts));
        EXPECT_EQ(timeouts.ReadIntervalTimeout, c.expected);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
        comm.ClosePort();
    }
}

TEST_F(Comm32, ASecondOpenPortIsRefusedAndLeavesTheThreadsAlone) {
    TComm32 comm(nullptr);
    Configure(comm);
    ASSERT_TRUE(comm.OpenPort());
    TReadThread* reader = TestAccess::ReadThread(comm);
    TWriteThread* writer = TestAccess::WriteThread(comm);
    HANDLE closeEvent = TestAccess::CloseEvent(comm);
    HANDLE device = TestAccess::CommHandle(comm);
    try {
        comm.OpenPort();
        ADD_FAILURE() << "nothing raised";
    } catch (const ECommsError& e) {
        EXPECT_EQ(e.Message(), testsupport::kAlreadyOpen);
        EXPECT_STREQ(e.what(), testsupport::kAlreadyOpen.c_str());
    }
    EXPECT_EQ(TestAccess::ReadThread(comm), reader);
    EXPECT_EQ(TestAccess::WriteThread(comm), writer);
    EXPECT_EQ(TestAccess::CloseEvent(comm), closeEvent);
    EXPECT_EQ(TestAccess::CommHandle(comm), device);
    EXPECT_TRUE(StillRunning(reader));
    EXPECT_TRUE(StillRunning(writer));
    EXPECT_EQ(WaitForSingleObject(closeEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    comm.ClosePort();
}

TEST_F(Comm32, APortThatCannotBeUsedIsRefusedAndNothingIsKept) {
    const std::string plainFile = dir_.File("ordinary.txt");
    std::ofstream(plainFile) << "not a device";
    const struct {
        std::string port;
        std::string message;
    } cases[] = {
        {"/dev/comm32-no-such-device", testsupport::kOpenFailed},
        {dir_.File("missing-folder/port"), testsupport::kOpenFailed},
        {plainFile, testsupport::kNotADevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TComm32 comm(nullptr);
        comm.SetCommPort(c.port);
        try {
            comm.OpenPort();
            ADD_FAILURE() << "nothing raised";
        } catch (const ECommsError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
        EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
        // The handle of a file that is not a device was closed, not dropped.
        EXPECT_EQ(PlatformLiveHandles(), before_.handles + 1);  // the window alone
    }
}

TEST_F(Comm32, AnOpenCloseCycleLeavesThisTrace) {
    // The log is a terminal, so that each line arrives as it is written and
    // the test can see the read thread ready before it closes the port.
    testsupport::Pty logPty({.nonBlocking = false, .raw = true});
    TComm32 comm(nullptr);
    Configure(comm);
    comm.SetCommsLogFileName(logPty.SlavePath());
    ASSERT_TRUE(comm.OpenPort());
    const std::string armed =
        "Waiting for a CommEvent (Error) to occur.\r\nWaiting for data from comm connection.\r\n";
    ASSERT_EQ(logPty.Read(armed.size()), armed);
    comm.ClosePort();

    const std::vector<std::string> closing = {"Stopping the Comm", "Closing Read Thread ",
                                              "Read thread shutting down",
                                              "Write thread shutting down", "Closing Write Thread"};
    size_t bytes = 0;
    for (const std::string& line : closing) bytes += line.size() + 2;
    std::vector<std::string> lines;
    const std::string rest = logPty.Read(bytes);
    for (size_t start = 0; start < rest.size();) {
        const size_t end = rest.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(rest.substr(start, end - start));
        start = end + 2;
    }
    // ClosePort waits for the read thread before it stops the write thread,
    // so the read thread's last line comes first; the write thread sees the
    // same close event and may say so before or after "Closing Write Thread".
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    ASSERT_EQ(lines.size(), closing.size());
    std::vector<std::string> component = lines;
    std::erase(component, std::string("Write thread shutting down"));
    EXPECT_EQ(component,
              (std::vector<std::string>{"Stopping the Comm", "Closing Read Thread ",
                                        "Read thread shutting down", "Closing Write Thread"}));
    EXPECT_GT(at("Write thread shutting down"), at("Closing Read Thread "));
    EXPECT_LT(at("Write thread shutting down"), static_cast<long>(lines.size()));
}

TEST_F(Comm32, ClosePortOnAClosedPortDoesNothingAndTracesNothing) {
    TComm32 comm(nullptr);
    Configure(comm, "closed.log");
    // The name is in force but no log is open, so any line would raise.
    EXPECT_NO_THROW(comm.ClosePort());
    EXPECT_NO_THROW(comm.ClosePort());
    ASSERT_TRUE(comm.OpenPort());
    comm.ClosePort();
    const std::string trace = Log("closed.log");
    EXPECT_NO_THROW(comm.ClosePort());
    EXPECT_NO_THROW(comm.ClosePort());
    EXPECT_EQ(Log("closed.log"), trace);
}

TEST_F(Comm32, OpenCloseOpenGivesAFreshEventFreshThreadsAndAFreshLog) {
    TComm32 comm(nullptr);
    Configure(comm, "again.log");
    ASSERT_TRUE(comm.OpenPort());
    const HANDLE firstEvent = TestAccess::CloseEvent(comm);
    const DWORD firstReader = TestAccess::ReadThread(comm)->ThreadID();
    const DWORD firstWriter = TestAccess::WriteThread(comm)->ThreadID();
    LogMessage("first opening");
    comm.ClosePort();
    EXPECT_EQ(TestAccess::CloseEvent(comm), nullptr);
    EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
    EXPECT_EQ(TestAccess::WriteThread(comm), nullptr);

    ASSERT_TRUE(comm.OpenPort());
    EXPECT_NE(TestAccess::CloseEvent(comm), firstEvent);
    EXPECT_NE(TestAccess::ReadThread(comm)->ThreadID(), firstReader);
    EXPECT_NE(TestAccess::WriteThread(comm)->ThreadID(), firstWriter);
    EXPECT_TRUE(StillRunning(TestAccess::ReadThread(comm)));
    EXPECT_TRUE(StillRunning(TestAccess::WriteThread(comm)));
    LogMessage("second opening");
    comm.ClosePort();
    EXPECT_EQ(Log("again.log").find("first opening"), std::string::npos);
    EXPECT_EQ(OwnLines("again.log").rfind("second opening\r\n", 0), 0u);
}

TEST_F(Comm32, CyclesLeaveNoDescriptorThreadHandleOrBlock) {
    TComm32 comm(nullptr);
    Configure(comm, "cycles.log");
    const testsupport::Holdings withComponent;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(comm.OpenPort());
        EXPECT_GT(testsupport::ThreadCount(), withComponent.threads);
        comm.ClosePort();
        testsupport::ExpectNothingLeft(withComponent);
    }
}

struct Stall {
    const char* thread;
    const char* line;
};

TEST_F(Comm32, AThreadThatDoesNotEndIsLeftBehindWithTheHandlesItUses) {
    const Stall stalls[] = {
        {"read", "Read thread not exiting.  Terminating it."},
        {"write", "Write thread not exiting.  Terminating it."},
    };
    for (const Stall& stall : stalls) {
        SCOPED_TRACE(stall.thread);
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        TestHooks().CloseWaitMs = 200;
        TestHooks().QueueReadyWaitMs = 200;
        testsupport::OnWorkerStart() = [&](const char* which) {
            // Deaf to the close event until the test lets it go.
            if (std::string(which) == stall.thread) WaitForSingleObject(release, kLimitMs);
        };
        {
            TComm32 comm(nullptr);
            Configure(comm, "stall.log");
            ASSERT_TRUE(comm.OpenPort());
            const HANDLE device = TestAccess::CommHandle(comm);
            const HANDLE closeEvent = TestAccess::CloseEvent(comm);
            TThread* stalled = std::string(stall.thread) == "read"
                                   ? static_cast<TThread*>(TestAccess::ReadThread(comm))
                                   : static_cast<TThread*>(TestAccess::WriteThread(comm));
            const HANDLE stalledHandle = stalled->Handle();
            const testsupport::StopLimitWatch stopLimits;
            comm.ClosePort();  // returns after the limit, not when the thread ends
            EXPECT_EQ(stopLimits.Reached(), 1u);  // what the reliability tests look for
            EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
            EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
            EXPECT_EQ(TestAccess::WriteThread(comm), nullptr);
            EXPECT_NE(Log("stall.log").find(std::string(stall.line) + "\r\n"), std::string::npos);

            // The stalled thread runs on, and the close event and the device
            // that it uses are still open.
            EXPECT_EQ(WaitForSingleObject(stalledHandle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            EXPECT_EQ(WaitForSingleObject(closeEvent, 0), WAIT_OBJECT_0);  // open, and set
            EXPECT_EQ(GetFileType(device), FILE_TYPE_CHAR);
            // So the device is still held exclusively by the handle left behind.
            HANDLE again = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            EXPECT_EQ(again, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            if (again != INVALID_HANDLE_VALUE) CloseHandle(again);

            SetEvent(release);
            ASSERT_TRUE(classlib_internal::WaitForReleasedThreads(kLimitMs));
            // Once it has ended, its object, the close event and the device are gone.
            EXPECT_EQ(WaitForSingleObject(stalledHandle, 0), WAIT_FAILED);
            EXPECT_EQ(WaitForSingleObject(closeEvent, 0), WAIT_FAILED);
            EXPECT_EQ(GetFileType(device), FILE_TYPE_UNKNOWN);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

            testsupport::OnWorkerStart() = nullptr;
            ASSERT_TRUE(comm.OpenPort());  // the device is free again
            comm.ClosePort();
        }
        testsupport::ResetHooks();
        CloseHandle(release);
    }
}

TEST_F(Comm32, AThreadThatCannotBeCreatedUndoesTheOpening) {
    const struct {
        const char* thread;
        const char* message;
    } cases[] = {{"read", "Unable to create Read thread"},
                 {"write", "Unable to create Write thread"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        {
            TComm32 comm(nullptr);
            Configure(comm, "create.log");
            // The system refuses the read thread (the first one OpenPort
            // creates) or the write thread (the second).
            platform::testseams::FailNextCall(platform::testseams::Call::CreateThread,
                                              ERROR_NOT_ENOUGH_MEMORY,
                                              std::string(c.thread) == "read" ? 0 : 1);
            try {
                comm.OpenPort();
                ADD_FAILURE() << "nothing raised";
            } catch (const ECommsError& e) {
                EXPECT_EQ(e.Message(), c.message);
            }
            EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
            EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
            EXPECT_EQ(TestAccess::WriteThread(comm), nullptr);
            // The read thread, if it was started, has ended; the device is free.
            EXPECT_TRUE(testsupport::WaitForThreadCountAtMost(before_.threads, kLimitMs));
            EXPECT_EQ(PlatformLiveHandles(), before_.handles + 1);  // the window alone

            platform::testseams::ClearFaults();
            ASSERT_TRUE(comm.OpenPort());  // opens anew, on the same log
            comm.ClosePort();
        }
        EXPECT_EQ(OwnLines("create.log"),
                  "Stopping the Comm\r\nClosing Read Thread \r\nClosing Write Thread\r\n");
        testsupport::ResetHooks();
    }
}

TEST_F(Comm32, TheFailedOpeningsLineComesFromLogLastError) {
    {
        TComm32 comm(nullptr);
        Configure(comm, "create.log");
        // The system refuses the write thread, the second one OpenPort creates.
        platform::testseams::FailNextCall(platform::testseams::Call::CreateThread,
                                          ERROR_NOT_ENOUGH_MEMORY, 1);
        EXPECT_THROW(comm.OpenPort(), ECommsError);
        comm32_internal::CloseLogFile();  // a failed opening leaves the log open
    }
    EXPECT_EQ(OwnLines("create.log"),
              "Unable to create Write threadGetLastError returned: \"Not enough memory resources "
              "are available to process this command.\r\n\"\r\n");
}

TEST_F(Comm32, ALogInAMissingFolderIsRefusedBeforeTheDeviceIsTouched) {
    TComm32 comm(nullptr);
    Configure(comm, "missing-folder/trace.log");
    try {
        comm.OpenPort();
        ADD_FAILURE() << "nothing raised";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_EQ(e.Message(), "Invalid filename");
    }
    EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
    // Another opener still gets the device.
    HANDLE other = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

TEST_F(Comm32, ALogNameGivenWhileOpenTakesEffectWhenThePortCloses) {
    TComm32 comm(nullptr);
    Configure(comm, "first.log");
    ASSERT_TRUE(comm.OpenPort());
    comm.SetCommsLogFileName(dir_.File("second.log"));
    EXPECT_EQ(comm.CommsLogFileName(), dir_.File("first.log"));  // the name in force
    LogMessage("still into the first log");
    comm.ClosePort();
    EXPECT_EQ(comm.CommsLogFileName(), dir_.File("second.log"));
    EXPECT_EQ(OwnLines("first.log"),
              "still into the first log\r\nStopping the Comm\r\nClosing Read Thread \r\n"
              "Closing Write Thread\r\n");
    // The new name is in force: without a log open, a line raises.
    EXPECT_THROW(LogMessage("no log open"), EInOutError);

    ASSERT_TRUE(comm.OpenPort());
    comm.ClosePort();
    EXPECT_EQ(OwnLines("second.log"),
              "Stopping the Comm\r\nClosing Read Thread \r\nClosing Write Thread\r\n");
}

TEST_F(Comm32, ALogNameGivenToAPortOpenedWithoutOneWaitsForTheClose) {
    TComm32 comm(nullptr);
    Configure(comm);
    ASSERT_TRUE(comm.OpenPort());
    comm.SetCommsLogFileName(dir_.File("later.log"));
    EXPECT_NO_THROW(LogMessage("nothing in force, nothing written"));
    EXPECT_NO_THROW(comm.ClosePort());  // no log to close, and none closed
    ASSERT_TRUE(comm.OpenPort());
    comm.ClosePort();
    EXPECT_EQ(OwnLines("later.log"),
              "Stopping the Comm\r\nClosing Read Thread \r\nClosing Write Thread\r\n");
}

TEST_F(Comm32, DestroyingAnOpenComponentClosesThePortFirst) {
    auto* comm = new TComm32(nullptr);
    Configure(*comm, "destroy.log");
    ASSERT_TRUE(comm->OpenPort());
    // Data that reached the window but was never dispatched.
    void* block = LocalAlloc(LMEM_ZEROINIT, 4);
    ASSERT_TRUE(PostMessageA(TestAccess::NotifyWindow(*comm), WM_COMMDATA, 3,
                             reinterpret_cast<LPARAM>(block)));
    bool delivered = false;
    comm->SetOnReceiveData([&](TObject*, void*, uint16_t) { delivered = true; });
    delete comm;
    EXPECT_FALSE(delivered);
    EXPECT_EQ(OwnLines("destroy.log"),
              "Stopping the Comm\r\nClosing Read Thread \r\nClosing Write Thread\r\n");
    // The device is free again.
    HANDLE other = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

TEST_F(Comm32, ASecondComponentSwitchesTheTraceOffForTheFirst) {
    TComm32 first(nullptr);
    Configure(first, "first.log");
    ASSERT_TRUE(first.OpenPort());
    LogMessage("traced");
    {
        TComm32 second(nullptr);
        LogMessage("not traced");
        EXPECT_EQ(first.CommsLogFileName(), dir_.File("first.log"));
    }
    first.ClosePort();  // still closes the log it opened
    EXPECT_EQ(OwnLines("first.log"), "traced\r\n");
}

}  // namespace

namespace {

TEST_F(Comm32, NoCloseEventGivesFalseWithOneLineAndLeavesNothingOpen) {
    TComm32 comm(nullptr);
    Configure(comm, "noevent.log");
    // The system refuses the close event, the first event OpenPort creates.
    platform::testseams::FailNextCall(platform::testseams::Call::CreateEvent,
                                      ERROR_NOT_ENOUGH_MEMORY);
    bool opened = true;
    EXPECT_NO_THROW(opened = comm.OpenPort());
    platform::testseams::ClearFaults();
    EXPECT_FALSE(opened);
    EXPECT_EQ(TestAccess::CommHandle(comm), nullptr);
    EXPECT_EQ(TestAccess::ReadThread(comm), nullptr);
    // The device handle it had opened was closed: another opener gets it.
    HANDLE other = CreateFileA(pty_.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    // Nothing stands in the way of the next opening.
    ASSERT_TRUE(comm.OpenPort());
    comm.ClosePort();
}

}  // namespace
