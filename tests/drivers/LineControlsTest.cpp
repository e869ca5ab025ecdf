// The component's line controls on the real drivers: DTR and RTS set and
// cleared as the driver reports them, before and after OpenPort; a break
// accepted; the 16550's loopback showing DTR as DSR and RTS as CTS; each
// change of a modem line reaching the owner once, on its thread, with no
// polling (the cdc_acm port, whose far end raises DSR and DCD when it opens:
// QEMU's 16550 shows loopback lines but raises no modem interrupt, and its
// FTDI adapter's lines never change); the low-latency mode set in the driver.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <fstream>
#include <string>

#include "Guest.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"

namespace {

using testsupport::PortOwner;
using testsupport::PumpUntil;

int LinesOf(const drivers::RawPort& port) {
    int lines = 0;
    return ::ioctl(port.Fd(), TIOCMGET, &lines) == 0 ? lines : -1;
}

// The 16550's internal loopback (TIOCM_LOOP), which glibc's headers leave out.
constexpr int kLoopback = 0x8000;

std::string PortName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Driver {
    std::string port;
    // The gadget's modem-class function offers no break: cdc_acm refuses it.
    bool takesBreaks;
};

class DriverLines : public ::testing::TestWithParam<Driver> {};

TEST_P(DriverLines, DtrAndRtsAreSetAndClearedAsTheDriverReportsThemAndABreakIsTakenOrRefused) {
    const std::string port = GetParam().port;
    ASSERT_TRUE(drivers::WaitForPath(port, true));
    drivers::RawPort outside(port, 0);  // a look from outside; the line as it is
    ASSERT_TRUE(outside.Ok());
    PortOwner owner(port);
    // Asked for before the opening: set by it.
    owner.Comm.SetDTR(false);
    owner.Comm.SetRTS(true);
    ASSERT_TRUE(owner.Comm.OpenPort());
    EXPECT_EQ(LinesOf(outside) & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);

    struct Step {
        const char* name;
        bool dtr;  // which line
        bool on;
    };
    const Step steps[] = {
        {"DTR on", true, true},
        {"RTS off", false, false},
        {"DTR off", true, false},
        {"RTS on", false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.dtr ? owner.Comm.SetDTR(step.on) : owner.Comm.SetRTS(step.on);
        const int line = step.dtr ? TIOCM_DTR : TIOCM_RTS;
        EXPECT_EQ((LinesOf(outside) & line) != 0, step.on);
    }
    if (GetParam().takesBreaks) {
        EXPECT_NO_THROW(owner.Comm.SendBreak(50));
    } else {
        try {
            owner.Comm.SendBreak(50);
            ADD_FAILURE() << "a break was taken";
        } catch (const ECommsError& e) {
            EXPECT_EQ(e.Message(), "SendBreak: The request is not supported.");
        }
    }
    owner.Comm.ClosePort();
    EXPECT_EQ(owner.Hangups, 0);
}

INSTANTIATE_TEST_SUITE_P(OnEachDriver, DriverLines,
                         ::testing::Values(Driver{drivers::kUart, true},
                                           Driver{drivers::kAdapter, true},
                                           Driver{drivers::kAcm, false}),
                         [](const auto& info) { return PortName(info.param.port); });

TEST(UartLoopback, ShowsDtrAsDsrAndRtsAsCts) {
    drivers::RawPort outside(drivers::kUart, 0);
    ASSERT_TRUE(outside.Ok());
    const int loop = kLoopback;
    ASSERT_EQ(::ioctl(outside.Fd(), TIOCMBIS, &loop), 0);
    PortOwner owner(drivers::kUart);
    ASSERT_TRUE(owner.Comm.OpenPort());
    struct Step {
        const char* name;
        bool dtr;
        bool on;
        DWORD shows;  // the input line that follows it
    };
    const Step steps[] = {
        {"DTR on", true, true, MS_DSR_ON},
        {"DTR off", true, false, MS_DSR_ON},
        {"RTS on", false, true, MS_CTS_ON},
        {"RTS off", false, false, MS_CTS_ON},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.dtr ? owner.Comm.SetDTR(step.on) : owner.Comm.SetRTS(step.on);
        EXPECT_EQ((owner.Comm.GetModemStatus() & step.shows) != 0, step.on);
    }
    owner.Comm.ClosePort();
    ::ioctl(outside.Fd(), TIOCMBIC, &loop);
}

TEST(ModemChanges, EachChangeOfTheFarEndsLinesReachesTheOwnerOnceOnItsThread) {
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAcm, true));
    const testsupport::Holdings before;
    const DWORD ownerThread = GetCurrentThreadId();
    std::vector<DWORD> changes;
    bool elsewhere = false;
    {
        PortOwner owner(drivers::kAcm);
        owner.Comm.SetOnModemChange([&](TObject* sender, DWORD status) {
            elsewhere |= GetCurrentThreadId() != ownerThread || sender != &owner.Comm;
            changes.push_back(status);
        });
        ASSERT_TRUE(owner.Comm.OpenPort());
        const DWORD farEnd = MS_DSR_ON | MS_RLSD_ON;
        EXPECT_EQ(owner.Comm.GetModemStatus() & farEnd, 0u);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            {
                drivers::RawPort gadget(drivers::kGadget, 0);  // the far end opens
                ASSERT_TRUE(gadget.Ok());
                ASSERT_TRUE(PumpUntil([&] { return changes.size() == 2u * round + 1; },
                                      drivers::kGuestLimitMs));
                EXPECT_EQ(changes.back() & farEnd, farEnd);
                EXPECT_EQ(owner.Comm.GetModemStatus() & farEnd, farEnd);
            }  // and closes
            ASSERT_TRUE(PumpUntil([&] { return changes.size() == 2u * round + 2; },
                                  drivers::kGuestLimitMs));
            EXPECT_EQ(changes.back() & farEnd, 0u);
        }
        // A second report of any change would come right behind it.
        PumpUntil([] { return false; }, 300);
        owner.Comm.ClosePort();
        testsupport::PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
    }
    EXPECT_EQ(changes.size(), 6u);
    EXPECT_FALSE(elsewhere);
    testsupport::ExpectNothingLeft(before);
}

bool LowLatencyFlag(const drivers::RawPort& port) {
    serial_struct info{};
    return ::ioctl(port.Fd(), TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY);
}

void ClearLowLatency(const drivers::RawPort& port) {
    serial_struct info{};
    ASSERT_EQ(::ioctl(port.Fd(), TIOCGSERIAL, &info), 0);
    info.flags &= ~ASYNC_LOW_LATENCY;
    ASSERT_EQ(::ioctl(port.Fd(), TIOCSSERIAL, &info), 0);
}

std::string AdapterLatencyTimer() {
    std::ifstream in("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    std::string value;
    std::getline(in, value);
    return value;
}

class LowLatency : public ::testing::TestWithParam<std::string> {};

TEST_P(LowLatency, IsSetInTheDriverOnlyWhenAskedFor) {
    const std::string port = GetParam();
    ASSERT_TRUE(drivers::WaitForPath(port, true));
    drivers::RawPort outside(port, 0);
    ASSERT_TRUE(outside.Ok());
    ClearLowLatency(outside);
    const bool adapter = port == drivers::kAdapter;
    if (adapter) {
        EXPECT_NE(AdapterLatencyTimer(), "1");
    }
    {
        PortOwner owner(port);
        ASSERT_TRUE(owner.Comm.OpenPort());
        EXPECT_FALSE(LowLatencyFlag(outside)) << "set without being asked for";
        owner.Comm.ClosePort();
    }
    const std::string timerBefore = adapter ? AdapterLatencyTimer() : "";
    PortOwner owner(port);
    owner.Comm.SetLowLatency(true);
    ASSERT_TRUE(owner.Comm.OpenPort());
    EXPECT_TRUE(LowLatencyFlag(outside));
    if (adapter) {
        EXPECT_EQ(AdapterLatencyTimer(), "1");
    }
    owner.Comm.ClosePort();
    // The next program that opens the port gets it as it was.
    EXPECT_FALSE(LowLatencyFlag(outside)) << "left set by the close";
    if (adapter) {
        EXPECT_EQ(AdapterLatencyTimer(), timerBefore);
    }
    ClearLowLatency(outside);
}

TEST_P(LowLatency, AlreadySetBeforeTheOpeningStaysSetAfterTheClose) {
    const std::string port = GetParam();
    ASSERT_TRUE(drivers::WaitForPath(port, true));
    drivers::RawPort outside(port, 0);
    ASSERT_TRUE(outside.Ok());
    serial_struct info{};
    ASSERT_EQ(::ioctl(outside.Fd(), TIOCGSERIAL, &info), 0);
    info.flags |= ASYNC_LOW_LATENCY;
    ASSERT_EQ(::ioctl(outside.Fd(), TIOCSSERIAL, &info), 0);
    {
        PortOwner owner(port);
        owner.Comm.SetLowLatency(true);
        ASSERT_TRUE(owner.Comm.OpenPort());
        owner.Comm.ClosePort();
    }
    EXPECT_TRUE(LowLatencyFlag(outside)) << "cleared, though the opening changed nothing";
    ClearLowLatency(outside);
}

INSTANTIATE_TEST_SUITE_P(OnEachDriver, LowLatency,
                         ::testing::Values(drivers::kUart, drivers::kAdapter),
                         [](const auto& info) { return PortName(info.param); });

}  // namespace

namespace {

// The platform's own way, for a program that keeps one comm-event wait: a
// modem-line event in the mask completes WaitCommEvent when the line
// changes; closing the device ends a wait still pending.
TEST(ModemEvents, CompleteAPendingCommEventWaitAndClosingEndsOneAtOnce) {
    ASSERT_TRUE(drivers::WaitForPath(drivers::kAcm, true));
    HANDLE device = CreateFileA(drivers::kAcm.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(device, EV_DSR | EV_RLSD));
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD events = 0;
    ASSERT_FALSE(WaitCommEvent(device, &events, &record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    {
        drivers::RawPort gadget(drivers::kGadget, 0);
        ASSERT_TRUE(gadget.Ok());
        ASSERT_EQ(WaitForSingleObject(record.hEvent, drivers::kGuestLimitMs), WAIT_OBJECT_0);
        DWORD count = 0;
        EXPECT_TRUE(GetOverlappedResult(device, &record, &count, FALSE));
        EXPECT_EQ(events, static_cast<DWORD>(EV_DSR | EV_RLSD));
        // Kept open: no change while the next wait pends.
        ASSERT_FALSE(WaitCommEvent(device, &events, &record));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        EXPECT_EQ(WaitForSingleObject(record.hEvent, 0), WAIT_TIMEOUT);
        CloseHandle(device);
        ASSERT_EQ(WaitForSingleObject(record.hEvent, drivers::kGuestLimitMs), WAIT_OBJECT_0);
        EXPECT_EQ(record.Internal, ERROR_OPERATION_ABORTED);
    }
    CloseHandle(record.hEvent);
}

}  // namespace
