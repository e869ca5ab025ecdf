// The component's line controls where the device has no modem lines (a
// pseudo-terminal): each call raises ECommsError naming itself and the
// reason, and nothing else of the opening changes: the bytes flow, the trace
// is the one of an opening without them, nothing is left behind. On closed
// ports the calls that need a port say so. Real drivers: tests/drivers.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "support/PortFixture.h"
#include "support/ProcessCounts.h"
#include "support/Pump.h"
#include "support/SimPort.h"
#include "support/TraceTexts.h"

namespace {

using comm32_internal::TestAccess;
using testsupport::kLimitMs;
using testsupport::PumpUntil;

class LineControls : public testsupport::PortTest {
  protected:
    // One opening that sends "ping" and receives "pong", with `during` run
    // while the port is open; the trace of it.
    std::string OpeningWith(const std::function<void(TComm32&)>& during,
                            const std::function<void(TComm32&)>& before = {}) {
        std::string received;
        {
            TComm32 comm(nullptr);
            Configure(comm, "trace.log");
            comm.SetOnReceiveData([&](TObject*, void* data, uint16_t length) {
                received.append(static_cast<const char*>(data), length);
            });
            int hangups = 0;
            comm.SetOnRequestHangup([&](TObject*) { ++hangups; });
            if (before) before(comm);
            EXPECT_TRUE(comm.OpenPort());
            during(comm);
            EXPECT_TRUE(comm.SendData("ping", 4));
            EXPECT_EQ(pty_.Read(4), "ping");
            EXPECT_TRUE(pty_.WriteAll("pong"));
            EXPECT_TRUE(PumpUntil([&] { return received.size() >= 4; }));
            comm.ClosePort();
            EXPECT_EQ(hangups, 0);
        }
        EXPECT_EQ(received, "pong");
        return WithoutReadThreadLines(OwnLines("trace.log"));
    }

    // How the read thread took "pong" (at the call or pending) is timing.
    static std::string WithoutReadThreadLines(const std::string& trace) {
        std::string kept;
        size_t start = 0;
        while (start < trace.size()) {
            const size_t end = trace.find("\r\n", start) + 2;
            const std::string line = trace.substr(start, end - start);
            bool reader = false;
            for (const auto& t : testsupport::kTraceTexts) {
                reader |=
                    t.writer == testsupport::TraceWriter::ReadThread && line.rfind(t.text, 0) == 0;
            }
            if (!reader) kept += line;
            start = end;
        }
        return kept;
    }
};

std::string RaisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const ECommsError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

TEST_F(LineControls, OnAPseudoTerminalEachCallRaisesWithItsNameAndNothingElseChanges) {
    const std::string plain = OpeningWith([](TComm32&) {});
    struct Row {
        const char* raised;
        std::function<void(TComm32&)> call;
    };
    const Row rows[] = {
        {"SetDTR: The request is not supported.", [](TComm32& c) { c.SetDTR(true); }},
        {"SetDTR: The request is not supported.", [](TComm32& c) { c.SetDTR(false); }},
        {"SetRTS: The request is not supported.", [](TComm32& c) { c.SetRTS(true); }},
        {"SetRTS: The request is not supported.", [](TComm32& c) { c.SetRTS(false); }},
        {"SendBreak: The request is not supported.", [](TComm32& c) { c.SendBreak(10); }},
        {"GetModemStatus: The request is not supported.", [](TComm32& c) { c.GetModemStatus(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raised);
        const std::string trace =
            OpeningWith([&](TComm32& c) { EXPECT_EQ(RaisedBy([&] { row.call(c); }), row.raised); });
        EXPECT_EQ(trace, plain);
    }
}

TEST_F(LineControls, ModemChangesAndLowLatencyAskedOfAPseudoTerminalChangeNothing) {
    size_t threadsPlain = 0;
    const std::string plain =
        OpeningWith([&](TComm32&) { threadsPlain = testsupport::ThreadCount(); });
    size_t threadsOpen = 0;
    int changes = 0;
    const std::string trace =
        OpeningWith([&](TComm32&) { threadsOpen = testsupport::ThreadCount(); },
                    [&](TComm32& c) {
                        c.SetLowLatency(true);
                        c.SetOnModemChange([&](TObject*, DWORD) { ++changes; });
                    });
    EXPECT_EQ(trace, plain);
    // No follower of lines that do not exist.
    EXPECT_EQ(threadsOpen, threadsPlain);
    EXPECT_EQ(changes, 0);
}

// A program set up for a board is tried on a virtual port: the lines it asks
// for are skipped, each with a trace line, and the port works as without them.
TEST_F(LineControls, LinesAskedForBeforeOpeningADeviceWithoutThemAreSkippedWithATraceLine) {
    const std::string plain = OpeningWith([](TComm32&) {});
    struct Case {
        const char* name;
        std::function<void(TComm32&)> ask;
        std::string lines;
    };
    const Case cases[] = {
        {"DTR", [](TComm32& c) { c.SetDTR(true); },
         "SetDTR skipped: GetLastError returned: \"The request is not supported.\r\n\"\r\n"},
        {"RTS", [](TComm32& c) { c.SetRTS(false); },
         "SetRTS skipped: GetLastError returned: \"The request is not supported.\r\n\"\r\n"},
        {"both", [](TComm32& c) { c.SetDTR(false), c.SetRTS(true); },
         "SetDTR skipped: GetLastError returned: \"The request is not supported.\r\n\"\r\n"
         "SetRTS skipped: GetLastError returned: \"The request is not supported.\r\n\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string trace = OpeningWith([](TComm32&) {}, c.ask);
        const size_t at = trace.find(c.lines);
        ASSERT_NE(at, std::string::npos) << trace;
        EXPECT_EQ(trace.erase(at, c.lines.size()), plain);
    }
}

// Parity and flow control asked for before OpenPort reach the line (seen
// from the pty's far side); a parity the pty refuses is skipped with a trace
// line and the rest still goes in; nothing asked leaves the device's own.
TEST_F(LineControls, ParityAndFlowControlAskedBeforeOpeningReachTheLineOrAreSkipped) {
    using F = TComm32::TFlowControl;
    using P = TComm32::TParity;
    const std::string plain = OpeningWith([](TComm32&) {});
    const std::string skipped =
        "SetParity skipped: GetLastError returned: \"The request is not supported.\r\n\"\r\n";
    struct Case {
        const char* name;
        std::optional<F> flow;
        std::optional<P> parity;
        bool rtsCts, xonXoff;  // the line during the opening; the opposite before it
        F readBack;
    };
    const Case cases[] = {
        {"rts", F::RtsCts, std::nullopt, true, false, F::RtsCts},
        {"xon", F::XonXoff, std::nullopt, false, true, F::XonXoff},
        {"none", F::None, std::nullopt, false, false, F::None},
        {"rts, even parity", F::RtsCts, P::Even, true, false, F::RtsCts},
        {"space parity alone", std::nullopt, P::Space, true, false, F::RtsCts},
        {"none parity alone", std::nullopt, P::None, false, true, F::XonXoff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios before{};
        ASSERT_EQ(::tcgetattr(pty_.Master(), &before), 0);
        // Without flow asked, the device's own is kept: set it to what is expected.
        const bool rtsBefore = c.flow ? !c.rtsCts : c.rtsCts;
        const bool xonBefore = c.flow ? !c.xonXoff : c.xonXoff;
        before.c_cflag = rtsBefore ? before.c_cflag | CRTSCTS : before.c_cflag & ~CRTSCTS;
        before.c_iflag =
            xonBefore ? before.c_iflag | IXON | IXOFF : before.c_iflag & ~(IXON | IXOFF);
        ASSERT_EQ(::tcsetattr(pty_.Master(), TCSANOW, &before), 0);
        TComm32::TLineSettings line;
        termios during{};
        std::string trace = OpeningWith(
            [&](TComm32& comm) {
                line = comm.GetLineSettings();
                ASSERT_EQ(::tcgetattr(pty_.Master(), &during), 0);
            },
            [&](TComm32& comm) {
                if (c.flow) comm.SetFlowControl(*c.flow);
                if (c.parity) comm.SetParity(*c.parity);
            });
        EXPECT_EQ((during.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((during.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((during.c_iflag & IXOFF) != 0, c.xonXoff);
        EXPECT_EQ(during.c_cflag & PARENB, 0u);
        EXPECT_EQ(::cfgetospeed(&during), B9600);
        EXPECT_EQ(line.BaudRate, 9600u);
        EXPECT_EQ(line.DataBits, 8);
        EXPECT_EQ(line.StopBits, 1);
        EXPECT_EQ(line.Parity, P::None);
        EXPECT_EQ(line.FlowControl, c.readBack);
        // A parity other than none is refused by the pty, and said in the trace.
        if (c.parity && *c.parity != P::None) {
            const size_t at = trace.find(skipped);
            ASSERT_NE(at, std::string::npos) << trace;
            trace.erase(at, skipped.size());
        }
        EXPECT_EQ(trace, plain);
    }
}

// On a device that takes any parity, and on one that refuses the setting
// with it: the refused parity is skipped with its trace line and the rest of
// the line (the speed) is set all the same; nothing asked, a refusal leaves
// the device as it was, as before.
TEST(LineSettingsOnASimulatedDevice, ARefusedParityIsSkippedAndTheRestIsSetATakenOneIsReadBack) {
    using P = TComm32::TParity;
    const std::string skipped =
        "SetParity skipped: GetLastError returned: \"The request is not supported.";
    struct Row {
        const char* name;
        bool refuse;
        std::optional<P> parity;
        bool speedSet;
        P parityAfter;
        bool traced;
    } rows[] = {
        {"taken", false, P::Even, true, P::Even, false},
        {"taken, mark", false, P::Mark, true, P::Mark, false},
        {"refused", true, P::Odd, true, P::None, true},
        {"refused, nothing asked", true, std::nullopt, false, P::None, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::SimPort port;
        if (row.refuse) port.sim->RefuseNextSetCommState(ERROR_INVALID_PARAMETER);
        port.owner.Comm.SetBaudRate(4800);
        if (row.parity) port.owner.Comm.SetParity(*row.parity);
        ASSERT_TRUE(port.OpenAndWait());
        const TComm32::TLineSettings line = port.owner.Comm.GetLineSettings();
        EXPECT_EQ(line.BaudRate == 4800, row.speedSet) << line.BaudRate;
        EXPECT_EQ(line.Parity, row.parityAfter);
        std::string trace;
        for (const std::string& l : port.tap.Lines()) trace += l + "\n";
        EXPECT_EQ(trace.find(skipped) != std::string::npos, row.traced) << trace;
    }
}

TEST_F(LineControls, ACallThatNeedsAnOpenPortSaysSo) {
    TComm32 comm(nullptr);
    Configure(comm);
    EXPECT_EQ(RaisedBy([&] { comm.SendBreak(10); }), "SendBreak: the port is not open");
    EXPECT_EQ(RaisedBy([&] { comm.GetModemStatus(); }), "GetModemStatus: the port is not open");
    EXPECT_EQ(RaisedBy([&] { comm.GetLineSettings(); }), "GetLineSettings: the port is not open");
    // DTR and RTS wait for the opening.
    EXPECT_EQ(RaisedBy([&] { comm.SetDTR(true); }), "(nothing raised)");
    EXPECT_EQ(RaisedBy([&] { comm.SetRTS(true); }), "(nothing raised)");
}

}  // namespace

namespace {

// Only a real-time signal can end the modem-line wait: any other is refused
// and changes nothing (the library's own choice stays to be made).
TEST(ModemSignal, OnlyARealTimeSignalCanBeChosen) {
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, -1, SIGRTMAX + 1}) {
        SCOPED_TRACE(signal);
        EXPECT_FALSE(TComm32::SetModemSignal(signal));
    }
}

}  // namespace
