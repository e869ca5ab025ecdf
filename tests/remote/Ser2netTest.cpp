// A remote port served by ser2net on a pseudo-terminal: the component
// streams both ways through it as through a local port (every byte value,
// long runs of the Telnet escape), traces as on a local port, sets the
// server's line to its speed, hears of the server's end as of an unplugged
// adapter, and fails an open with a message that names the port and the
// reason when nobody serves it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "component/Hooks.h"
#include "platform/terminal/TerminalSpeed.h"
#include "remote/RemotePattern.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pty.h"
#include "support/Pump.h"
#include "support/RemoteServers.h"
#include "support/TempDir.h"
#include "support/ThirdParty.h"
#include "support/TraceCheck.h"

namespace {

using namespace testsupport;
using remotetest::PatternByte;
using remotetest::PatternCheck;
using remotetest::PatternPeer;
using Clock = std::chrono::steady_clock;

// The macro is a bare if around GTEST_SKIP, which returns from the function it stands in. It
// therefore belongs directly in a test body, ahead of anything that needs the server; in a helper
// it would leave only the helper and the test would run on.
#define REQUIRE_SER2NET()                        \
    if (!testsupport::Have("/usr/sbin/ser2net")) \
    GTEST_SKIP() << "ser2net is missing: bash scripts/setup installs it"

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Sends `total` bytes of stream `seed` from the owner, no further ahead of
// what the far end took than a window, pumping meanwhile; false on a stall.
bool SendPattern(TComm32& comm, uint32_t seed, uint64_t total, const PatternPeer& far,
                 const int& hangups) {
    // SendData takes its count as a uint16_t, so a piece must stay under 64 KiB. The stream test
    // also relies on this size when it counts the writes in the trace.
    constexpr size_t kPiece = 16384;
    // The window is tested before a piece is sent, not after, so the owner can run ahead by the
    // window and almost one piece more: just under 272 KiB.
    constexpr uint64_t kWindow = 256 * 1024;
    std::vector<uint8_t> piece(kPiece);
    uint64_t sent = 0;
    while (sent < total && hangups == 0) {
        if (sent < far.Received() + kWindow) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(kPiece, total - sent));
            // The bytes depend only on their offset in the stream, so a piece that SendData
            // refuses is built again identically on the next round.
            for (size_t i = 0; i < size; ++i) piece[i] = PatternByte(sent + i, seed);
            // A refusal leaves `sent` as it was and falls through to the wait below, so nothing is
            // skipped or sent twice.
            if (comm.SendData(piece.data(), static_cast<uint16_t>(size))) {
                sent += size;
                continue;
            }
        }
        const uint64_t before = far.Received();
        // Any progress at the far end ends the wait, and the loop then looks at the window afresh.
        // The limit thus applies to each wait without progress, not to the whole transfer.
        if (!PumpUntil([&] { return far.Received() != before || hangups != 0; }, kLimitMs,
                       {far.Moved()})) {
            return false;
        }
    }
    // True means that SendData accepted every byte, not that the far end has them: up to a window
    // may still be on its way, and the caller has to wait for it.
    return hangups == 0;
}

// One way of serving the port: `telnet` is handed to Ser2net, and `name` becomes the suffix of the
// test's name, where googletest takes only letters, digits and underscores.
struct Kind {
    const char* name;
    bool telnet;
};

class Ser2netStream : public ::testing::TestWithParam<Kind> {};

// Two patterned streams run at once, one from the pseudo-terminal's master to the owner and one
// back, each checked byte by byte at its end. Afterwards the trace is parsed and its entries
// counted.
TEST_P(Ser2netStream, CarriesEveryByteBothWaysAndTracesAsALocalPort) {
    REQUIRE_SER2NET();
    TempDir dir;
    // The master has to be non-blocking because PatternPeer reads and writes in one thread: a
    // write of 16 KiB that blocked would also stop its reading, and Stop() would wait on it.
    Pty pty(PtyOptions{.nonBlocking = true, .raw = true, .holdSlave = true});
    Ser2net server(dir, pty.SlavePath(), GetParam().telnet);
    ASSERT_TRUE(server.Ready()) << server.Log();
    // Taken once the terminal and the server exist, so those belong to the baseline, and only what
    // the inner block adds has to be gone at the end.
    const Holdings before;

    // 3 MiB is 3145728 bytes, exactly 192 pieces of 16384, so no write is a short one.
    constexpr uint64_t kTotal = 3u << 20;
    // Different seeds make the two streams tell apart: at offset 7 seed 7 has its run of 0xFF
    // behind it and gives 7, while seed 11 still gives 0xFF. Bytes echoed back to their sender
    // would show as wrong.
    constexpr uint32_t kToOwner = 7, kFromOwner = 11;
    {
        PortOwner owner(server.Url());
        owner.Comm.SetBaudRate(115200);
        PatternCheck atOwner(kToOwner);
        bool wellFormed = true;
        owner.Comm.SetOnReceiveData([&](TObject*, void* buffer, uint16_t length) {
            const auto* bytes = static_cast<const uint8_t*>(buffer);
            // A chunk must hold 1 to 2048 bytes with a zero right after them. The order of the
            // tests matters: the byte past the data is read only when the length is within bounds.
            if (length == 0 || length > 2048 || bytes[length] != 0) wellFormed = false;
            atOwner.Take(bytes, length);
        });
        ASSERT_TRUE(owner.Comm.OpenPort());
        // The peer starts writing as soon as it is constructed, so it is made only after the port
        // is open. The owner checks from offset 0, and a byte lost during the opening would put
        // all later ones out of step.
        PatternPeer far(pty.Master(), kToOwner, kFromOwner, kTotal);

        ASSERT_TRUE(SendPattern(owner.Comm, kFromOwner, kTotal, far, owner.Hangups))
            << "stalled: the far end took " << far.Received() << ", the owner " << atOwner.Taken();
        // Waiting for at least the total lets a surplus byte end the wait too; the exact counts
        // are checked below.
        ASSERT_TRUE(PumpUntil([&] { return far.Received() >= kTotal && atOwner.Taken() >= kTotal; },
                              kLimitMs, {far.Moved()}))
            << "the far end took " << far.Received() << ", the owner " << atOwner.Taken();
        owner.Comm.ClosePort();
        PumpPending();
        // Stop() joins the peer's thread. Incoming() is not atomic and may be read only after
        // that.
        far.Stop();

        EXPECT_EQ(owner.Hangups, 0);
        EXPECT_TRUE(wellFormed);
        EXPECT_EQ(atOwner.Taken(), kTotal);
        EXPECT_EQ(atOwner.FirstWrong(), -1);
        EXPECT_EQ(far.Incoming().Taken(), kTotal);
        EXPECT_EQ(far.Incoming().FirstWrong(), -1);

        // Read after ClosePort, as the shutdown entries of both threads are among those counted.
        const std::string log = ReadFileBytes(owner.LogPath());
        std::vector<TraceEntry> entries;
        std::string why;
        ASSERT_TRUE(ParseTrace(log, &entries, &why)) << why;
        const TraceFailures failures = FailuresOf(entries);
        EXPECT_EQ(failures.readRequests + failures.writeRequests, 0);
        EXPECT_FALSE(failures.stopLimitReached);
        const auto count = [&](const std::string& text) {
            return std::count_if(entries.begin(), entries.end(),
                                 [&](const TraceEntry& e) { return e.text == text; });
        };
        // One entry for each piece SendPattern sent: 3145728 / 16384 = 192. The literal repeats
        // kPiece and has to change with it.
        EXPECT_EQ(count("Writing to comm port"), static_cast<long>(kTotal / 16384));
        EXPECT_EQ(count("Read thread shutting down"), 1);
        EXPECT_EQ(count("Write thread shutting down"), 1);
    }
    ExpectNothingLeft(before);
}

INSTANTIATE_TEST_SUITE_P(Both, Ser2netStream,
                         ::testing::Values(Kind{"rfc2217", true}, Kind{"socket", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's device, as the server has it set: its speed.
uint32_t SpeedOf(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK keeps
    // the open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t rate = 0;
    // Zero stands for a failure, and no test asks for that speed, so a failed reading shows up as
    // a mismatch.
    if (platform::readTerminalSpeed(fd, &rate) != 0) rate = 0;
    ::close(fd);
    return rate;
}

TEST(Ser2net, TheSpeedOpenPortSetsIsTheServerDevicesSpeed) {
    REQUIRE_SER2NET();
    TempDir dir;
    Pty pty(PtyOptions{.nonBlocking = true, .raw = true, .holdSlave = true});
    Ser2net server(dir, pty.SlavePath(), true);
    ASSERT_TRUE(server.Ready()) << server.Log();
    // Each speed differs from the one before it, so a setting left over from the previous round
    // cannot pass for the new one.
    for (uint32_t baud : {57600u, 230400u, 1200u}) {
        SCOPED_TRACE(baud);
        PortOwner owner(server.Url());
        owner.Comm.SetBaudRate(baud);
        ASSERT_TRUE(owner.Comm.OpenPort());
        // OpenPort returned once the server answered the setting: applied.
        EXPECT_EQ(SpeedOf(pty.SlavePath()), baud);
        EXPECT_EQ(owner.Comm.GetLineSettings().BaudRate, baud);
        owner.Comm.ClosePort();
        PumpPending();
        EXPECT_EQ(owner.Hangups, 0);
    }
}

class Ser2netGoes : public ::testing::TestWithParam<Kind> {};

// The server is killed while both directions are busy. The test then times the first hang-up
// request and the close, and compares the requests delivered with those the trace records.
TEST_P(Ser2netGoes, MidStreamTheOwnerIsAskedToHangUpWithinASecondAndClosesClean) {
    REQUIRE_SER2NET();
    TempDir dir;
    Pty pty(PtyOptions{.nonBlocking = true, .raw = true, .holdSlave = true});
    Ser2net server(dir, pty.SlavePath(), GetParam().telnet);
    ASSERT_TRUE(server.Ready()) << server.Log();
    const Holdings before;
    {
        PortOwner owner(server.Url());
        std::optional<Clock::time_point> firstHangup;
        int hangups = 0;
        owner.Comm.SetOnRequestHangup([&](TObject*) {
            // Only the first request's time is kept, since the limit is on how soon the owner
            // hears at all; later ones just count.
            if (!firstHangup) firstHangup = Clock::now();
            ++hangups;
        });
        uint64_t received = 0;
        owner.Comm.SetOnReceiveData([&](TObject*, void*, uint16_t length) { received += length; });
        ASSERT_TRUE(owner.Comm.OpenPort());
        // 2^40 bytes cannot run out before the kill, so the stream is still flowing then. The
        // expected seed plays no part: the owner sends plain 0xFF and the peer's check is not
        // looked at.
        PatternPeer far(pty.Master(), 3, 5, uint64_t{1} << 40);
        // Both ways busy.
        std::vector<uint8_t> piece(4096, 0xFF);
        ASSERT_TRUE(PumpUntil(
            [&] {
                // The predicate itself feeds the stream, offering 4096 bytes each time it is
                // evaluated. A refusal is ignored because only the counts on the next line matter.
                owner.Comm.SendData(piece.data(), static_cast<uint16_t>(piece.size()));
                return received > (256u << 10) && far.Received() > (64u << 10);
            },
            kLimitMs, {far.Moved()}));
        // Taken before Kill(), so the time the kill itself needs counts towards the second.
        const auto killed = Clock::now();
        server.Kill();
        ASSERT_TRUE(PumpUntil([&] { return firstHangup.has_value(); }));
        EXPECT_LT(MillisecondsBetween(killed, *firstHangup), 1000);
        // Any further request would be here by now.
        ASSERT_EQ(WaitForSingleObject(owner.ReadThreadEnded(), kLimitMs), WAIT_OBJECT_0);
        // A predicate that never holds makes this a pump for the full time, which delivers
        // requests still queued after the read thread's end.
        PumpUntil([] { return false; }, Limit(200));
        // As when a local device goes: the read thread asks once or twice, by
        // the path its failure took, the write thread at most once; the trace
        // says which.
        EXPECT_GE(hangups, 1);
        EXPECT_LE(hangups, 3);

        const StopLimitWatch stopLimits;
        const auto closing = Clock::now();
        owner.Comm.ClosePort();
        EXPECT_LT(MillisecondsBetween(closing, Clock::now()), 1000);
        EXPECT_EQ(stopLimits.Reached(), 0u);
        PumpPending();
        far.Stop();

        std::vector<TraceEntry> entries;
        std::string why;
        const std::string log = ReadFileBytes(owner.LogPath());
        ASSERT_TRUE(ParseTrace(log, &entries, &why)) << why;
        const TraceFailures failures = FailuresOf(entries);
        EXPECT_EQ(hangups, failures.readRequests + failures.writeRequests) << log;
    }
    // The server's pipes went with it: the component's own holdings are back.
    EXPECT_TRUE(WaitForThreadCountAtMost(before.threads, kLimitMs));
    // Compared only after the wait for the threads, as one that is still ending may hold handles
    // or blocks.
    EXPECT_EQ(PlatformLiveHandles(), before.handles);
    EXPECT_EQ(PlatformLiveBlocks(), before.blocks);
}

INSTANTIATE_TEST_SUITE_P(Both, Ser2netGoes,
                         ::testing::Values(Kind{"rfc2217", true}, Kind{"socket", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What OpenPort raises for `port`, with the time it took.
struct OpenFailure {
    bool raised = false;
    std::string message;
    DWORD code = 0;
    long long ms = 0;
};

// Tries one open with an owner of its own and records the outcome instead of asserting, so each
// test can judge message, code and time. If the open succeeds, `raised` stays false.
OpenFailure OpenFails(const std::string& port) {
    OpenFailure f;
    PortOwner owner(port);
    const auto start = Clock::now();
    try {
        owner.Comm.OpenPort();
    } catch (const ECommsError& e) {
        f.raised = true;
        f.message = e.Message();
        // Read inside the handler, before the owner's destructor or another call can replace the
        // thread's last error.
        f.code = GetLastError();
    }
    f.ms = MillisecondsBetween(start, Clock::now());
    return f;
}

TEST(RemoteOpen, NobodyListeningFailsAtOnceWithConnectionRefused) {
    for (const char* scheme : {"rfc2217://", "socket://"}) {
        const std::string port = scheme + std::string("127.0.0.1:") + std::to_string(FreeTcpPort());
        SCOPED_TRACE(port);
        const OpenFailure f = OpenFails(port);
        ASSERT_TRUE(f.raised);
        EXPECT_NE(f.message.find(port + ": connection refused"), std::string::npos) << f.message;
        EXPECT_EQ(f.code, ERROR_CONNECTION_REFUSED);
        // Loopback refuses a connection at once, so this bound tells a refusal passed straight on
        // from one that sat out the 5 s limit.
        EXPECT_LT(f.ms, 1000);
    }
}

TEST(RemoteOpen, AServerThatNeverAnswersFailsWithinTheLimit) {
    // It listens, the kernel completes the connection, and nothing more: a
    // server that hangs, or a Telnet server without the COM-PORT option that
    // keeps quiet.
    ScriptedServer silent(nullptr, false);
    const OpenFailure f = OpenFails(silent.Url());
    ASSERT_TRUE(f.raised);
    EXPECT_NE(f.message.find(silent.Url() + ": no answer within 5 s"), std::string::npos)
        << f.message;
    EXPECT_EQ(f.code, ERROR_SEM_TIMEOUT);
    // The lower bound shows that the full limit was waited out, with 100 ms of slack for timers;
    // the upper one leaves 2 s for a busy machine.
    EXPECT_GE(f.ms, 4900);
    EXPECT_LT(f.ms, 5000 + 2000);
}

TEST(RemoteOpen, AnUnknownHostAndAMalformedNameSaySo) {
    struct Case {
        std::string port;
        std::string reason;
        DWORD code;
    };
    // The .invalid domain is reserved and never resolves. The others fail on their form: a port
    // above 65535, a bracket left open, and an empty host.
    const Case cases[] = {
        {"rfc2217://no-such-host.invalid:2000", "unknown host", WSAHOST_NOT_FOUND},
        {"socket://127.0.0.1:99999", "not a valid name", ERROR_BAD_PATHNAME},
        {"rfc2217://[::1:2000", "not a valid name", ERROR_BAD_PATHNAME},
        {"socket://:2000", "not a valid name", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const OpenFailure f = OpenFails(c.port);
        ASSERT_TRUE(f.raised);
        EXPECT_NE(f.message.find(c.port + ": " + c.reason), std::string::npos) << f.message;
        EXPECT_EQ(f.code, c.code);
        EXPECT_LT(f.ms, 5000 + 2000);
    }
}

// A raw socket carries data only and has no commands for the line, so each control and the modem
// status must be refused with an error rather than seem to work.
TEST(RemoteOpen, LineControlsOnARawSocketAreNotSupportedAsOnAPseudoTerminal) {
    REQUIRE_SER2NET();
    TempDir dir;
    Pty pty(PtyOptions{.nonBlocking = true, .raw = true, .holdSlave = true});
    Ser2net server(dir, pty.SlavePath(), false);
    ASSERT_TRUE(server.Ready()) << server.Log();
    PortOwner owner(server.Url());
    ASSERT_TRUE(owner.Comm.OpenPort());
    // The calls go to the device handle itself, so that the return value and last error are seen
    // as the platform layer gives them.
    const HANDLE device = comm32_internal::TestAccess::CommHandle(owner.Comm);
    for (DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK}) {
        SCOPED_TRACE(function);
        EXPECT_FALSE(EscapeCommFunction(device, function));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    DWORD status = 0;
    EXPECT_FALSE(GetCommModemStatus(device, &status));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    owner.Comm.ClosePort();
}

}  // namespace
