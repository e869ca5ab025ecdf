// The component's line controls where the device has no modem lines (a
// pseudo-terminal): each call raises ECommsError naming itself and the
// reason, and nothing else of the opening changes: the bytes flow, the trace
// is the one of an opening without them, nothing is left behind. On closed
// ports the calls that need a port say so. Real drivers: tests/drivers.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "support/PortFixture.h"
#include "support/ProcessCounts.h"
#include "support/Pump.h"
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

TEST_F(LineControls, ACallThatNeedsAnOpenPortSaysSo) {
    TComm32 comm(nullptr);
    Configure(comm);
    EXPECT_EQ(RaisedBy([&] { comm.SendBreak(10); }), "SendBreak: the port is not open");
    EXPECT_EQ(RaisedBy([&] { comm.GetModemStatus(); }), "GetModemStatus: the port is not open");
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
