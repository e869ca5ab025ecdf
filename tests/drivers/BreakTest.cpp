// A break from the far end of a 16550 (ttyS2): the 8250 driver marks it in
// the data and counts it; the owner gets it as the break's line-error report,
// among the data, and no byte of its own.
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <string>

#include "Guest.h"
#include "support/PortOwner.h"
#include "support/Pump.h"

namespace {

using testsupport::PortOwner;
using testsupport::PumpUntil;

int BreaksCounted(const drivers::RawPort& line) {
    serial_icounter_struct counts{};
    return ::ioctl(line.Fd(), TIOCGICOUNT, &counts) == 0 ? counts.brk : -1;
}

TEST(Break, FromTheFarEndReachesTheOwnerAsTheBreakReport) {
    PortOwner owner(drivers::kBreakUart);
    ASSERT_TRUE(owner.Comm.OpenPort());
    // A look from outside at the driver's own count (root passes the
    // component's exclusive hold).
    drivers::RawPort probe(drivers::kBreakUart, 0);
    ASSERT_TRUE(probe.Ok());
    const int before = BreaksCounted(probe);
    ASSERT_GE(before, 0);

    std::string why;
    ASSERT_TRUE(drivers::AskHost("break", &why)) << why;
    ASSERT_TRUE(PumpUntil([&] { return !owner.Chunks.empty(); }, drivers::kGuestLimitMs));
    // Anything more (the break's zero byte as data) would follow at once.
    PumpUntil([] { return false; }, 300);
    owner.Comm.ClosePort();

    const std::string report = "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 16";
    ASSERT_EQ(owner.Chunks.size(), 1u);
    EXPECT_EQ(owner.Chunks[0], report);
    EXPECT_EQ(owner.Chunks[0].size(), 48u);
    EXPECT_TRUE(owner.WellFormed);
    EXPECT_EQ(owner.Hangups, 0);
    EXPECT_EQ(BreaksCounted(probe), before + 1);
}

}  // namespace
