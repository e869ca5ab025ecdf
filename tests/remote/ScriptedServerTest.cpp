// A remote port whose server is a script on the loopback: what a common
// server never shows on a pseudo-terminal (line errors and breaks, modem
// lines, a pause of the output, the line controls' commands), and servers
// that misbehave, each ending in a clear failure or ignored, with memory flat.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "component/Hooks.h"
#include "component/LineErrorReport.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/RemoteServers.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kIac = 255;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// What the owner got, reports and data apart: a chunk that is exactly a
// line-error report counts as one.
struct Got {
    std::string data;
    std::vector<std::string> reports;
};

Got Split(const PortOwner& owner) {
    Got got;
    for (const std::string& chunk : owner.Chunks) {
        if (chunk.starts_with("Comm Event: ")) {
            got.reports.push_back(chunk);
        } else {
            got.data += chunk;
        }
    }
    return got;
}

struct LineCase {
    const char* what;
    uint8_t state;  // NOTIFY-LINESTATE's value
    DWORD flags;    // what a local UART's driver reports for it
};

TEST(ScriptedServer, LineStateNotificationsReachTheOwnerAsALocalUartsLineErrors) {
    const LineCase cases[] = {
        {"framing", 0x08, CE_FRAME},
        {"parity", 0x04, CE_RXPARITY},
        {"overrun", 0x02, CE_OVERRUN},
        {"break", 0x10, CE_BREAK},
        {"framing and break", 0x18, CE_FRAME | CE_BREAK},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> sent{false};
        ScriptedServer server([&](int fd, ScriptedServer& s) {
            if (!ServeOpening(fd, s)) return;
            // Data ready and the error, with the data around it.
            s.Send(fd,
                   "before" + ComPortCommand(106, std::string(1, char(c.state | 0x01))) + "after");
            sent = true;
            s.Receive(fd, kLimitMs, [&](const std::string&) { return s.Stopping(); });
        });
        PortOwner owner(server.Url());
        ASSERT_TRUE(owner.Comm.OpenPort());
        ASSERT_TRUE(PumpUntil([&] {
            const Got got = Split(owner);
            return got.data == "beforeafter" && !got.reports.empty();
        })) << owner.Received();
        PumpUntil([] { return false; }, Limit(100));  // a second report would be here
        const Got got = Split(owner);
        EXPECT_EQ(got.data, "beforeafter");
        ASSERT_EQ(got.reports.size(), 1u);
        EXPECT_EQ(got.reports[0], LineErrorReport(c.flags));
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
    }
}

TEST(ScriptedServer, ModemStateNotificationsReachOnModemChangeAndGetModemStatus) {
    std::atomic<int> step{0};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        if (!ServeOpening(fd, s)) return;
        // How the lines are (no change), then CTS off and carrier on.
        s.Send(fd, ComPortCommand(107, "\x30"));
        s.Receive(fd, kLimitMs, [&](const std::string&) { return step >= 1 || s.Stopping(); });
        s.Send(fd, ComPortCommand(107, std::string(1, char(0xA9))));
        s.Receive(fd, kLimitMs, [&](const std::string&) { return s.Stopping(); });
    });
    PortOwner owner(server.Url());
    std::vector<DWORD> changes;
    owner.Comm.SetOnModemChange([&](TObject*, DWORD status) { changes.push_back(status); });
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_TRUE(PumpUntil([&] { return owner.Comm.GetModemStatus() == (MS_CTS_ON | MS_DSR_ON); }));
    EXPECT_TRUE(changes.empty());
    step = 1;
    ASSERT_TRUE(PumpUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes.back(), MS_DSR_ON | MS_RLSD_ON);
    EXPECT_EQ(owner.Comm.GetModemStatus(), MS_DSR_ON | MS_RLSD_ON);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ScriptedServer, TheLinesToldAgainWithTheirDeltasDuringTheOpeningAreNoChange) {
    // As ser2net does: the lines once the option is agreed, then again with a
    // delta for each line that is on, in answer to the component's mask.
    std::atomic<int> step{0};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        if (!ServeOpening(fd, s, nullptr,
                          ComPortCommand(107, "\x30") + ComPortCommand(107, "\x33")))
            return;
        s.Receive(fd, kLimitMs, [&](const std::string&) { return step >= 1 || s.Stopping(); });
        // A change: CTS drops.
        s.Send(fd, ComPortCommand(107, "\x21"));
        s.Receive(fd, kLimitMs, [&](const std::string&) { return s.Stopping(); });
    });
    PortOwner owner(server.Url());
    std::vector<DWORD> changes;
    owner.Comm.SetOnModemChange([&](TObject*, DWORD status) { changes.push_back(status); });
    ASSERT_TRUE(owner.Comm.OpenPort());
    ASSERT_EQ(owner.Comm.GetModemStatus(), static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON));
    step = 1;
    ASSERT_TRUE(PumpUntil([&] { return !changes.empty(); }));
    // A report of the opening's lines would have come before this one.
    const std::vector<DWORD> expected = {MS_DSR_ON};
    EXPECT_EQ(changes, expected);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

TEST(ScriptedServer, LineControlsGoAsSetControlAndASuspendHoldsTheOutputUntilResumed) {
    std::mutex lock;
    std::string fromOwner;
    std::atomic<int> step{0};
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        if (!ServeOpening(fd, s)) return;
        s.Send(fd, ComPortCommand(108, "") + "paused");
        for (;;) {
            const std::string more = s.Receive(fd, 50, nullptr);
            if (!more.empty()) {
                std::lock_guard guard(lock);
                fromOwner += more;
                SetEvent(s.Heard());  // once it can be seen
            }
            if (step == 1) {
                s.Send(fd, ComPortCommand(109, ""));
                step = 2;
            }
            if (s.Stopping()) return;
        }
    });
    PortOwner owner(server.Url());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // The suspend came before "paused": once that is here, it is in force.
    ASSERT_TRUE(PumpUntil([&] { return owner.Received() == "paused"; }));
    ASSERT_TRUE(owner.Comm.SendData("held\xff", 5));
    // The write thread cannot hand the bytes over while the server holds them.
    EXPECT_EQ(owner.Comm.Drain(Limit(300)), static_cast<DWORD>(WAIT_TIMEOUT));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(ParseClient(fromOwner).data, "");
    }
    step = 1;
    ASSERT_EQ(owner.Comm.Drain(kLimitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    owner.Comm.SetDTR(false);
    owner.Comm.SetRTS(true);
    owner.Comm.SendBreak(10);
    auto commands = [&] {
        std::lock_guard guard(lock);
        return ParseClient(fromOwner);
    };
    auto controlsOf = [](const ClientCommands& seen) {
        std::vector<std::pair<uint8_t, std::string>> controls;
        for (const auto& c : seen.comPort) {
            if (c.first == 5) controls.push_back(c);
        }
        return controls;
    };
    ASSERT_TRUE(
        PumpUntil([&] { return controlsOf(commands()).size() >= 4; }, kLimitMs, {server.Heard()}));
    const ClientCommands seen = commands();
    EXPECT_EQ(seen.data, "held\xff");
    const auto controls = controlsOf(seen);
    const std::vector<std::pair<uint8_t, std::string>> expected = {
        {5, "\x09"}, {5, "\x0b"}, {5, "\x05"}, {5, "\x06"}};
    EXPECT_EQ(controls, expected);
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

// A line control waits a little for the server's answer, which is the state
// of the server's line: an answer that says otherwise is an error, as a
// device that cannot is; a server that never answers a kind of control has
// it taken as done. What the server sent while the call waited reaches the
// owner without more from the server.
TEST(ScriptedServer, ALineControlTakesTheServersAnswerAndFailsWhenItSaysTheLineIsOtherwise) {
    std::mutex lock;
    std::string fromOwner;
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        if (!ServeOpening(fd, s)) return;
        size_t answered = 0;  // SET-CONTROL commands looked at so far
        for (;;) {
            const std::string more = s.Receive(fd, 50, nullptr);
            std::vector<std::pair<uint8_t, std::string>> controls;
            {
                std::lock_guard guard(lock);
                fromOwner += more;
                for (const auto& c : ParseClient(fromOwner).comPort) {
                    if (c.first == 5) controls.push_back(c);
                }
            }
            for (; answered < controls.size(); ++answered) {
                const std::string& value = controls[answered].second;
                if (value == "\x0b") {  // RTS on: taken, with data meanwhile
                    s.Send(fd, "meanwhile");
                    s.Send(fd, ComPortCommand(105, "\x0b"));
                } else if (value == "\x08") {  // DTR on: this line cannot
                    s.Send(fd, ComPortCommand(105, "\x09"));
                }  // the break state: never answered
            }
            if (!more.empty()) SetEvent(s.Heard());
            if (s.Stopping()) return;
        }
    });
    PortOwner owner(server.Url());
    ASSERT_TRUE(owner.Comm.OpenPort());
    EXPECT_NO_THROW(owner.Comm.SetRTS(true));
    ASSERT_TRUE(PumpUntil([&] { return owner.Received() == "meanwhile"; }));
    try {
        owner.Comm.SetDTR(true);
        ADD_FAILURE() << "SetDTR took a line the server says it could not set";
    } catch (const ECommsError& e) {
        EXPECT_NE(std::string(e.what()).find("SetDTR: "), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(owner.Comm.SendBreak(10));
    EXPECT_NO_THROW(owner.Comm.SendBreak(10));  // not waited for again, still sent
    auto breaks = [&] {
        std::lock_guard guard(lock);
        size_t n = 0;
        for (const auto& c : ParseClient(fromOwner).comPort)
            n += c.first == 5 && c.second == "\x05";
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return breaks() == 2; }, kLimitMs, {server.Heard()}));
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
}

struct PurgeCase {
    const char* what;
    DWORD flags;
    const char* value;  // PURGE-DATA's
};

TEST(ScriptedServer, PurgesReachTheServerAsPurgeDataAndClosingPurgesBothOfItsBuffers) {
    std::mutex lock;
    std::string fromOwner;
    ScriptedServer server([&](int fd, ScriptedServer& s) {
        if (!ServeOpening(fd, s)) return;
        while (!s.Stopping()) {
            const std::string more = s.Receive(fd, 50, nullptr);
            if (!more.empty()) {
                std::lock_guard guard(lock);
                fromOwner += more;
                SetEvent(s.Heard());  // once it can be seen
            }
        }
    });
    auto seen = [&] {
        std::lock_guard guard(lock);
        return ParseClient(fromOwner);
    };
    // PURGE-DATA's values, in order.
    auto purges = [&] {
        std::vector<std::string> values;
        for (const auto& [command, value] : seen().comPort) {
            if (command == 12) values.push_back(value);
        }
        return values;
    };
    PortOwner owner(server.Url());
    ASSERT_TRUE(owner.Comm.OpenPort());
    const HANDLE device = comm32_internal::TestAccess::CommHandle(owner.Comm);
    const PurgeCase cases[] = {
        {"receive", PURGE_RXCLEAR, "\x01"},
        {"transmit", PURGE_TXCLEAR, "\x02"},
        {"both", PURGE_RXCLEAR | PURGE_TXCLEAR, "\x03"},
    };
    std::vector<std::string> expected;
    for (const PurgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The clearing purges only: the aborts would end the component's own reads.
        ASSERT_TRUE(PurgeComm(device, c.flags));
        expected.push_back(c.value);
        // Data sent after the purge reaches the server after it: once that is
        // there, so is anything the purge sent.
        const std::string marker = std::string("after ") + c.what + ";";
        ASSERT_TRUE(owner.Comm.SendData(marker.data(), static_cast<uint16_t>(marker.size())));
        ASSERT_TRUE(
            PumpUntil([&] { return seen().data.ends_with(marker); }, kLimitMs, {server.Heard()}));
        EXPECT_EQ(purges(), expected);
    }
    owner.Comm.ClosePort();
    PumpPending();
    EXPECT_EQ(owner.Hangups, 0);
    // As a local port's close empties the driver's buffers, the server's are.
    auto closing = [&] {
        const std::vector<std::string> all = purges();
        return std::vector<std::string>(all.begin() + static_cast<long>(expected.size()),
                                        all.end());
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto more = closing();
            return std::find(more.begin(), more.end(), "\x01") != more.end() &&
                   std::find(more.begin(), more.end(), "\x02") != more.end();
        },
        kLimitMs, {server.Heard()}))
        << closing().size();
}

// ---- servers that misbehave ----------------------------------------------------------

// What OpenPort raised, and when.
struct Opening {
    bool opened = false;
    std::string message;
    long long ms = 0;
};

Opening TryOpen(PortOwner& owner) {
    Opening o;
    const auto start = Clock::now();
    try {
        o.opened = owner.Comm.OpenPort();
    } catch (const ECommsError& e) {
        o.message = e.Message();
    }
    o.ms = MillisecondsBetween(start, Clock::now());
    return o;
}

struct OpenCase {
    const char* what;
    ScriptedServer::Script script;
    const char* reason;  // in the message, after the port's name
};

TEST(HostileServer, AnOpeningThatGoesWrongFailsWithAClearMessageWithinTheLimit) {
    const std::string agree = Negotiation(253, 44);
    auto waitForEnd = [](int fd, ScriptedServer& s) {
        s.Receive(fd, kLimitMs, [&](const std::string&) { return s.Stopping(); });
    };
    const OpenCase cases[] = {
        {"no COM-PORT option",
         [&](int fd, ScriptedServer& s) {
             s.Send(fd, Negotiation(254, 44));
             waitForEnd(fd, s);
         },
         "the server does not offer the COM-PORT option"},
        {"garbage and no answer",
         [&](int fd, ScriptedServer& s) {
             std::string junk;
             for (int i = 0; i < 100000; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
             s.Send(fd, junk);
             waitForEnd(fd, s);
         },
         "no answer within 5 s"},
        {"settings never answered",
         [&](int fd, ScriptedServer& s) {
             s.Send(fd, agree);
             waitForEnd(fd, s);
         },
         "the server did not answer the line's settings within 5 s"},
        {"another speed answered (asked 9600)",
         [&](int fd, ScriptedServer& s) {
             s.Send(fd, agree);
             std::string all;
             for (;;) {
                 const std::string more =
                     s.Receive(fd, kLimitMs, [](const std::string& m) { return !m.empty(); });
                 if (more.empty()) return;
                 all += more;
                 const ClientCommands c = ParseClient(all);
                 for (const auto& [command, value] : c.comPort) {
                     if (command == 4) {
                         s.Send(fd, ComPortCommand(101, BigEndian(4800, 4)) +
                                        ComPortCommand(102, "\x08") + ComPortCommand(104, "\x01"));
                         waitForEnd(fd, s);
                         return;
                     }
                 }
             }
         },
         "the server did not take the line's settings"},
        {"closed in the middle of an answer",
         [&](int fd, ScriptedServer& s) { s.Send(fd, std::string("\xff\xfa\x2c\x65\x00\x01", 6)); },
         "the connection was closed"},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        const Holdings before;
        {
            PortOwner owner(server.Url());
            const Opening o = TryOpen(owner);
            EXPECT_FALSE(o.opened);
            EXPECT_NE(o.message.find(server.Url() + ": " + c.reason), std::string::npos)
                << o.message;
            EXPECT_LT(o.ms, 5000 + 3000);
            EXPECT_EQ(owner.Hangups, 0);
        }
        EXPECT_TRUE(WaitForThreadCountAtMost(before.threads, kLimitMs));
        EXPECT_EQ(PlatformLiveHandles(), before.handles);
    }
}

struct SessionCase {
    const char* what;
    // Sends its mischief, then "END!" as data (unless the connection is to
    // drop), through `send`.
    std::function<bool(int fd, ScriptedServer& s)> mischief;
    bool drops;  // the session ends in a hang-up request
};

TEST(HostileServer, MischiefDuringASessionIsIgnoredOrEndsItAsADeviceGoneAndMemoryStaysFlat) {
    auto floodOfSubnegotiations = [](int fd, ScriptedServer& s) {
        std::string burst;
        for (int i = 0; i < 2000; ++i) {
            burst += ComPortCommand(static_cast<uint8_t>(100 + i % 30), "\x01\x02");
            burst += std::string("\xff\xfa\x18") + std::string(100, 'x') + "\xff\xf0";
            burst += Negotiation(253, static_cast<uint8_t>(i % 256));  // DO anything
            burst += Negotiation(251, static_cast<uint8_t>(i % 256));  // WILL anything
        }
        for (int round = 0; round < 50; ++round) {
            if (!s.Send(fd, burst)) return false;
        }
        return true;
    };
    auto hugeSubnegotiation = [](int fd, ScriptedServer& s) {
        if (!s.Send(fd, std::string("\xff\xfa\x2c\x6b", 4))) return false;
        const std::string mebibyte(1u << 20, '\x07');
        for (int i = 0; i < 1024; ++i) {  // a gibibyte
            if (!s.Send(fd, mebibyte)) return false;
        }
        return s.Send(fd, "\xff\xf0");
    };
    auto garbage = [](int fd, ScriptedServer& s) {
        std::string junk;
        uint32_t x = 12345;
        for (int i = 0; i < (4 << 20); ++i) {
            x = x * 1103515245u + 12345u;
            junk.push_back(static_cast<char>(x >> 24));
        }
        // Whatever state it left, an IAC SE and a plain byte end it.
        return s.Send(fd, junk + "\xff\xf0\xff\xf0" + "\xff\xfd\x01");
    };
    auto closeMidSequence = [](int fd, ScriptedServer& s) {
        return s.Send(fd, std::string("\xff\xfa\x2c\x6a", 4));
    };
    const SessionCase cases[] = {
        {"a flood of subnegotiations and negotiations", floodOfSubnegotiations, false},
        {"a subnegotiation of a gibibyte", hugeSubnegotiation, false},
        {"random bytes", garbage, false},
        {"closing in the middle of a subnegotiation", closeMidSequence, true},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        ScriptedServer server([&](int fd, ScriptedServer& s) {
            if (!ServeOpening(fd, s)) return;
            // The server reads nothing from here on: the component's replies
            // to the flood must not pile up either.
            if (!c.mischief(fd, s)) return;
            if (c.drops) {
                done = true;
                return;
            }
            s.Send(fd, "END!");
            done = true;
            while (!s.Stopping())
                s.Receive(fd, kLimitMs, [&](const std::string&) { return s.Stopping(); });
        });
        const Holdings before;
        const uint64_t residentBefore = ResidentBytes();
        {
            PortOwner owner(server.Url());
            uint64_t bytes = 0;
            std::string tail;
            owner.Comm.SetOnReceiveData([&](TObject*, void* buffer, uint16_t length) {
                bytes += length;
                tail.append(static_cast<const char*>(buffer), length);
                if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            });
            ASSERT_TRUE(owner.Comm.OpenPort());
            if (c.drops) {
                // As when a local device goes: the read thread asks once or
                // twice, by the path its failure took, the write thread at
                // most once.
                ASSERT_TRUE(PumpUntil([&] { return owner.Hangups > 0; }));
                ASSERT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
                PumpUntil([] { return false; }, Limit(200));
                EXPECT_GE(owner.Hangups, 1);
                EXPECT_LE(owner.Hangups, 3);
            } else {
                ASSERT_TRUE(
                    PumpUntil([&] { return done && tail.ends_with("END!"); }, Limit(120000)))
                    << bytes;
                EXPECT_EQ(owner.Hangups, 0);
            }
            owner.Comm.ClosePort();
            PumpPending();
        }
        const uint64_t residentAfter = ResidentBytes();
        EXPECT_LT(residentAfter, residentBefore + (64u << 20))
            << "grew by " << (residentAfter - residentBefore) / 1024 << " KiB";
        EXPECT_TRUE(WaitForThreadCountAtMost(before.threads, kLimitMs));
        EXPECT_EQ(PlatformLiveHandles(), before.handles);
        EXPECT_EQ(PlatformLiveBlocks(), before.blocks);
    }
}

}  // namespace
