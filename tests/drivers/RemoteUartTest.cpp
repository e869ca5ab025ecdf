// A real UART on the far side of a network port: ser2net (4.3, the Debian
// package) serves the guest's 16550s on its loopback, and the component
// reaches them as rfc2217://127.0.0.1:PORT. DTR and RTS set through the
// component are the UART's own lines; in the UART's loopback they come back
// as DSR and CTS, and ser2net's reports of them reach OnModemChange.
//
// A break on a line ser2net serves never becomes the break report: ser2net
// opens its device ignoring breaks (IGNBRK), so the driver counts the break
// and drops it, and it sends no NOTIFY-LINESTATE for one (the only line state
// it ever sends is the empty one that answers the component's mask). With
// IGNBRK lifted from outside, the driver's zero byte for the break is what
// arrives, as plain data.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Guest.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/RemoteServers.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::PortOwner;
using testsupport::PumpUntil;
using testsupport::Ser2net;
using testsupport::TempDir;

#define REQUIRE_SER2NET()                        \
    if (!testsupport::Have("/usr/sbin/ser2net")) \
    GTEST_SKIP() << "ser2net is missing: bash scripts/setup installs it"

// The 16550's internal loopback (TIOCM_LOOP), which glibc's headers leave out.
constexpr int kLoopback = 0x8000;

int LinesOf(const drivers::RawPort& port) {
    int lines = 0;
    return ::ioctl(port.Fd(), TIOCMGET, &lines) == 0 ? lines : -1;
}

int BreaksCounted(const drivers::RawPort& port) {
    serial_icounter_struct counts{};
    return ::ioctl(port.Fd(), TIOCGICOUNT, &counts) == 0 ? counts.brk : -1;
}

// What the driver has no notice for (a UART's output lines, its counters) is
// looked at every few milliseconds, the owner's messages pumped meanwhile.
bool PumpUntilSeen(const std::function<bool()>& seen, unsigned limitMs = drivers::kGuestLimitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!PumpUntil(seen, 5)) {
        if (Clock::now() >= deadline) return false;
    }
    return true;
}

TEST(RemoteUart, DtrAndRtsSetThroughTheServerAreTheUartsOwnLines) {
    REQUIRE_SER2NET();
    // Opened before the server opens the device: every opening of a serial
    // port raises both lines, so a look opened later would change them.
    drivers::RawPort outside(drivers::kUart, 0);
    ASSERT_TRUE(outside.Ok());
    TempDir dir;
    Ser2net server(dir, drivers::kUart, true);
    ASSERT_TRUE(server.Ready()) << server.Log();

    PortOwner owner(server.Url());
    // Asked for before the opening: set by it, as on a local port.
    owner.Comm.SetDTR(false);
    owner.Comm.SetRTS(true);
    ASSERT_TRUE(owner.Comm.OpenPort());
    const int both = TIOCM_DTR | TIOCM_RTS;
    EXPECT_TRUE(PumpUntilSeen([&] { return (LinesOf(outside) & both) == TIOCM_RTS; }))
        << "the UART's lines: " << LinesOf(outside);

    struct Step {
        const char* name;
        bool dtr;  // which line
        bool on;
        int lines;  // DTR and RTS after it
    };
    const Step steps[] = {
        {"DTR on", true, true, TIOCM_DTR | TIOCM_RTS},
        {"RTS off", false, false, TIOCM_DTR},
        {"DTR off", true, false, 0},
        {"RTS on", false, true, TIOCM_RTS},
        {"DTR on again", true, true, TIOCM_DTR | TIOCM_RTS},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.dtr ? owner.Comm.SetDTR(step.on) : owner.Comm.SetRTS(step.on);
        EXPECT_TRUE(PumpUntilSeen([&] { return (LinesOf(outside) & both) == step.lines; }))
            << "the UART's lines: " << LinesOf(outside);
    }
    owner.Comm.ClosePort();
    testsupport::PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(RemoteUart, InLoopbackDtrAndRtsComeBackThroughTheServerAsModemChanges) {
    REQUIRE_SER2NET();
    drivers::RawPort outside(drivers::kUart, 0);
    ASSERT_TRUE(outside.Ok());
    TempDir dir;
    Ser2net server(dir, drivers::kUart, true);
    ASSERT_TRUE(server.Ready()) << server.Log();
    const testsupport::Holdings before;
    std::vector<DWORD> changes;
    {
        PortOwner owner(server.Url());
        owner.Comm.SetOnModemChange([&](TObject*, DWORD status) { changes.push_back(status); });
        ASSERT_TRUE(owner.Comm.OpenPort());
        const int loop = kLoopback;
        ASSERT_EQ(::ioctl(outside.Fd(), TIOCMBIS, &loop), 0);
        // In loopback DTR shows as DSR, RTS as CTS, and the driver's OUT2
        // (always on while the port is open) as the carrier.
        ASSERT_TRUE(PumpUntilSeen([&] {
            return owner.Comm.GetModemStatus() == (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
        })) << owner.Comm.GetModemStatus();
        const size_t atStart = changes.size();

        struct Step {
            const char* name;
            bool dtr;
            bool on;
            DWORD status;  // what the owner is told after it
        };
        const Step steps[] = {
            {"DTR off", true, false, MS_CTS_ON | MS_RLSD_ON},
            {"RTS off", false, false, MS_RLSD_ON},
            {"DTR on", true, true, MS_DSR_ON | MS_RLSD_ON},
            {"RTS on", false, true, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
        };
        size_t n = atStart;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.dtr ? owner.Comm.SetDTR(step.on) : owner.Comm.SetRTS(step.on);
            ASSERT_TRUE(PumpUntil([&] { return changes.size() > n; }, drivers::kGuestLimitMs));
            n = changes.size();
            EXPECT_EQ(changes.back(), step.status);
            EXPECT_EQ(owner.Comm.GetModemStatus(), step.status);
        }
        owner.Comm.ClosePort();
        testsupport::PumpPending();
        ::ioctl(outside.Fd(), TIOCMBIC, &loop);
        EXPECT_EQ(owner.Hangups, 0);
        // One report for each change, none for the state the server told at
        // the opening.
        EXPECT_EQ(changes.size() - atStart, 4u);
        EXPECT_EQ(atStart, 0u);
    }
    testsupport::ExpectNothingLeft(before);
}

TEST(RemoteUart, ABreakOnTheServersLineIsDroppedThereOrArrivesAsTheDriversZeroByte) {
    REQUIRE_SER2NET();
    drivers::RawPort outside(drivers::kBreakUart, 0);
    ASSERT_TRUE(outside.Ok());
    const termios original = outside.Settings();
    TempDir dir;
    Ser2net server(dir, drivers::kBreakUart, true);
    ASSERT_TRUE(server.Ready()) << server.Log();
    PortOwner owner(server.Url());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const int before = BreaksCounted(outside);
    ASSERT_GE(before, 0);

    // As ser2net has the line: the driver counts the break and drops it.
    EXPECT_NE(outside.Settings().c_iflag & IGNBRK, 0u);
    std::string why;
    ASSERT_TRUE(drivers::AskHost("break", &why)) << why;
    ASSERT_TRUE(PumpUntilSeen([&] { return BreaksCounted(outside) == before + 1; }));

    // Breaks read as a zero byte from here on.
    termios lifted = outside.Settings();
    lifted.c_iflag &= ~(IGNBRK | BRKINT | PARMRK);
    ASSERT_TRUE(outside.SetSettings(lifted));
    ASSERT_TRUE(drivers::AskHost("break", &why)) << why;
    ASSERT_TRUE(PumpUntil([&] { return !owner.Chunks.empty(); }, drivers::kGuestLimitMs));
    // Whatever the first break had brought would have come before it, the
    // server reading the line in order; anything more would follow at once.
    PumpUntil([] { return false; }, 300);
    owner.Comm.ClosePort();
    testsupport::PumpPending();
    outside.SetSettings(original);

    EXPECT_EQ(BreaksCounted(outside), before + 2);
    ASSERT_EQ(owner.Chunks.size(), 1u);
    EXPECT_EQ(owner.Chunks[0], std::string(1, '\0'));
    EXPECT_TRUE(owner.WellFormed);
    EXPECT_EQ(owner.Hangups, 0);
}

}  // namespace
