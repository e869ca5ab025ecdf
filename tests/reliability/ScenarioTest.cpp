// Randomised scenarios, each from a seed: the owner opens and closes the port,
// sends blocks of 0 to 65535 bytes and stalls; the far side (a real
// pseudo-terminal or the simulated device) writes, stalls, vanishes and
// comes back; on the simulated device, faults are injected. After each
// opening and each scenario the invariants are checked:
//
// - the trace log is well formed, and its lines are the component's;
// - the owner got exactly as many hang-up requests as the failures its lines
//   show call for, and no worker thread was left behind at its stop limit;
// - what either end received is the other's stream, in order, with no byte
//   twice: a gap only where a port closed (the close purge drops what was
//   under way) and nothing after that gap but the next opening's bytes;
// - nothing is left: descriptors, threads, handles, blocks.
//
// COMM32_SCENARIO_SECONDS sets the budget (20 s); scenarios run until it is
// spent. The seeds come from the clock unless COMM32_SCENARIO_BASE_SEED is set;
// a failing scenario prints its seed, and COMM32_SCENARIO_SEED=<seed> runs that
// one scenario alone. Threads run as the system schedules them, so a replay
// repeats the owner's and the far side's steps, not every interleaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classlib/SysUtils.h"
#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/LineErrorReport.h"
#include "support/Figures.h"
#include "support/LandingCheck.h"
#include "support/PortFixture.h"
#include "support/PortOwner.h"
#include "support/Pump.h"
#include "support/ScenarioFarEnd.h"
#include "support/Stream.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"
#include "support/TraceCheck.h"

namespace {

using namespace testsupport;
using testsupport::SimDevice;
using Clock = std::chrono::steady_clock;

constexpr DWORD kLineErrorBits[] = {CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK};
// Codes for a failing read or comm-event wait; ERROR_INVALID_HANDLE among
// them, on this side only (TraceCheck counts its line to the read thread).
constexpr DWORD kReadCodes[] = {ERROR_GEN_FAILURE, ERROR_READ_FAULT, ERROR_OPERATION_ABORTED,
                                ERROR_INVALID_HANDLE, ERROR_DEVICE_NOT_CONNECTED};
// Codes for a failing write; 0x2222 has no text.
constexpr DWORD kWriteCodes[] = {ERROR_GEN_FAILURE, ERROR_WRITE_FAULT, ERROR_DEVICE_NOT_CONNECTED,
                                 0x2222};
// The write thread's limit for a write that does not finish, shortened so
// that a far side that stalls longer makes it fail within a scenario.
constexpr DWORD kWriteWaitMs = testsupport::Limit(300);
// Bytes the far side writes in its life at most: within what the simulated
// device's socket holds when no one reads it.
constexpr uint64_t kFarWriteBudget = 96 * 1024;

bool EnvNumber(const char* name, uint64_t* value) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    *value = std::strtoull(text, nullptr, 0);
    return true;
}

class Scenario {
  public:
    explicit Scenario(uint64_t seed) : seed_(seed), rng_(seed) {}

    void Run();

    uint64_t operations = 0;
    uint64_t openings = 0;
    uint64_t faults = 0;
    uint64_t hangups = 0;
    uint64_t bytesCompared = 0;
    uint64_t farEnds = 0;

  private:
    uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
    bool Chance(unsigned percent) { return Below(100) < percent; }

    void NewFarEnd();
    void FinishFarEnd();
    void Open();
    void Close();
    void Send();
    void FarWrite();
    void InjectFault();
    void Sync();
    void OnChunk(const char* bytes, uint16_t count);
    bool IsReport(const std::string& chunk) const;
    void CheckOpening();
    void Fail(const std::string& what) {
        ADD_FAILURE() << "scenario seed " << seed_ << " (replay: COMM32_SCENARIO_SEED=" << seed_
                      << "), step " << operations << ": " << what;
    }

    // With COMM32_SCENARIO_TRACE set, each step is printed as it is taken.
    void Say(const std::string& what) {
        if (trace_) std::cout << "  step " << operations << ": " << what << std::endl;
    }

    const uint64_t seed_;
    const bool trace_ = std::getenv("COMM32_SCENARIO_TRACE") != nullptr;
    std::mt19937_64 rng_;
    bool sim_ = false;
    std::unique_ptr<testsupport::PortOwner> owner_;
    std::unique_ptr<ScenarioFarEnd> far_;
    uint32_t farSeed_ = 0;  // the stream the far side writes
    uint32_t outSeed_ = 0;  // the stream the owner sends
    uint64_t sent_ = 0;     // bytes of it SendData accepted
    std::vector<uint64_t> outLandings_;
    bool open_ = false;
    bool drained_ = true;  // closed, and everything posted before was dispatched
    int hangupsAtOpen_ = 0;
    bool faultsOnThisDevice_ = false;
    bool vanishedWhileOpen_ = false;
    bool farStalled_ = false;
    // What the owner got in this opening: data chunks, and the offset of
    // the far side's stream they must start at.
    std::vector<std::string> chunks_;
    uint64_t inLanding_ = 0;
    DWORD injectedErrors_ = 0;
};

void Scenario::Run() {
    sim_ = Chance(50);
    comm32_internal::TestHooks().WriteWaitMs = kWriteWaitMs;
    NewFarEnd();
    owner_ = std::make_unique<testsupport::PortOwner>(far_->Name());
    owner_->Comm.SetOnReceiveData([this](TObject*, void* Buffer, uint16_t BufferLength) {
        OnChunk(static_cast<const char*>(Buffer), BufferLength);
    });
    const uint64_t steps = 10 + Below(40);
    for (uint64_t step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
        ++operations;
        if (!open_ && Chance(60)) {
            if (far_->Vanished() || Chance(20)) {
                // The far side comes back, or the owner moves to another line.
                FinishFarEnd();
                NewFarEnd();
                owner_->Comm.SetCommPort(far_->Name());
                Say("a new far side " + far_->Name());
            }
            Open();
            continue;
        }
        const uint64_t pick = Below(100);
        if (pick < 8) {
            Close();
        } else if (pick < 38) {
            Send();
        } else if (pick < 55) {
            FarWrite();
        } else if (pick < 60) {
            // The owner's thread does something else for a while.
            const auto ms = Below(200);
            Say("the owner stalls " + std::to_string(ms) + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (pick < 66) {
            testsupport::PumpUntil([] { return false; },
                                   testsupport::Limit(static_cast<DWORD>(Below(50))));
        } else if (pick < 71) {
            farStalled_ = !farStalled_;
            Say(farStalled_ ? "the far side stalls" : "the far side resumes");
            far_->Stall(farStalled_);
        } else if (pick < 74) {
            if (!far_->Vanished()) {
                vanishedWhileOpen_ |= open_;
                Say("the far side vanishes");
                far_->Vanish();
            }
        } else if (pick < 88) {
            InjectFault();
        } else {
            Sync();
        }
        testsupport::PumpPending();
    }
    Close();
    FinishFarEnd();
    owner_.reset();
    testsupport::PumpPending();
    comm32_internal::TestHooks().WriteWaitMs = 5000;
}

void Scenario::NewFarEnd() {
    ++farEnds;
    farSeed_ = static_cast<uint32_t>(Below(1u << 31));
    outSeed_ = static_cast<uint32_t>(Below(1u << 31));
    sent_ = 0;
    outLandings_.clear();
    faultsOnThisDevice_ = false;
    vanishedWhileOpen_ = false;
    farStalled_ = false;
    injectedErrors_ = 0;
    far_ = std::make_unique<ScenarioFarEnd>(sim_, farSeed_);
}

void Scenario::FinishFarEnd() {
    if (!far_) return;
    far_->Stall(false);
    // What the owner sent, as the far side read it; a vanished far side
    // stopped reading where it went.
    if (!far_->Quiesce(testsupport::kLimitMs)) Fail("the far side does not stop writing");
    // Bytes still on their way are not looked for: the check is of order,
    // and completeness is checked where nothing can stop it (Sync).
    const std::string got = far_->Got();
    std::string why;
    std::vector<LandingRun> runs;
    if (!SplitAtLandings(got, outSeed_, outLandings_, &runs, &why)) {
        Fail(std::string("the far side (") + (sim_ ? "simulated" : "pty") +
             ") got bytes out of order: " + why);
    } else {
        Say("the far side got offsets " + DescribeRuns(runs));
    }
    bytesCompared += got.size();
    far_.reset();
}

void Scenario::Open() {
    if (open_ || !far_ || far_->Vanished()) return;
    if (!far_->Quiesce(testsupport::kLimitMs)) Fail("the far side does not stop writing");
    inLanding_ = far_->Written();
    chunks_.clear();
    outLandings_.push_back(sent_);
    hangupsAtOpen_ = owner_->Hangups;
    if (sim_ && Chance(10)) {
        // A setting the device refuses is not examined: the port opens anyway.
        far_->Sim()->RefuseNextSetCommState(ERROR_INVALID_PARAMETER);
        ++faults;
    }
    Say("OpenPort, landings in " + std::to_string(inLanding_) + " out " + std::to_string(sent_));
    bool opened = false;
    try {
        opened = owner_->Comm.OpenPort();
    } catch (const Exception& e) {
        Fail("OpenPort raised: " + e.Message());
    }
    if (!opened) {
        Fail("OpenPort gave False");
        return;
    }
    ++openings;
    open_ = true;
    drained_ = false;
}

void Scenario::Close() {
    if (!open_) return;
    // No bytes are put on the line while it closes: what was written before
    // is what the owner may get, from the landing on.
    if (!far_->Quiesce(testsupport::kLimitMs)) Fail("the far side does not stop writing");
    Say("ClosePort");
    try {
        owner_->Comm.ClosePort();
    } catch (const Exception& e) {
        Fail("ClosePort raised: " + e.Message());
    }
    open_ = false;
    testsupport::PumpPending();
    drained_ = true;
    CheckOpening();
}

void Scenario::Send() {
    if (!open_) return;
    uint16_t size = 0;
    const uint64_t kind = Below(10);
    if (kind < 4) {
        size = static_cast<uint16_t>(Below(65));
    } else if (kind < 8) {
        size = static_cast<uint16_t>(Below(4097));
    } else {
        size = static_cast<uint16_t>(Below(65536));
    }
    const std::string bytes = StreamBytes(sent_, size, outSeed_);
    // A send may fail once the write thread has ended; nothing is sent then.
    const bool accepted = owner_->Comm.SendData(bytes.data(), size);
    Say("SendData " + std::to_string(size) + (accepted ? "" : " refused"));
    if (accepted) sent_ += size;
}

void Scenario::FarWrite() {
    if (!open_ || far_->Vanished()) return;
    const uint64_t room = kFarWriteBudget - std::min(kFarWriteBudget, far_->Written());
    if (room == 0) return;
    const uint64_t n = std::min<uint64_t>(room, 1 + Below(16384));
    Say("the far side writes " + std::to_string(n));
    far_->Write(n);
}

void Scenario::InjectFault() {
    if (!sim_ || far_->Vanished()) return;
    SimDevice& sim = *far_->Sim();
    const auto when = Chance(50) ? SimDevice::When::AtCall : SimDevice::When::OnCompletion;
    ++faults;
    faultsOnThisDevice_ = true;
    const uint64_t kind = Below(7);
    Say("fault " + std::to_string(kind) +
        (when == SimDevice::When::AtCall ? " at call" : " on completion"));
    switch (kind) {
        case 0:
        case 1: {
            DWORD errors = 0;
            for (DWORD bit : kLineErrorBits) {
                if (Chance(40)) errors |= bit;
            }
            injectedErrors_ |= errors;
            sim.LineError(errors);
            break;
        }
        case 2:
            sim.FailRead(kReadCodes[Below(std::size(kReadCodes))], when);
            break;
        case 3:
            sim.FailWrite(kWriteCodes[Below(std::size(kWriteCodes))], when);
            break;
        case 4:
            sim.FailWaitCommEvent(kReadCodes[Below(std::size(kReadCodes))], when);
            break;
        case 5:
            if (Chance(50)) {
                sim.FailClearCommError(kReadCodes[Below(std::size(kReadCodes))]);
            } else {
                // A comm event the read thread never asked for.
                sim.CommEvent(Chance(50) ? EV_BREAK : 0);
            }
            break;
        default:
            sim.HoldNextWrite();
            break;
    }
}

// The owner waits until each side has everything the other put on the line,
// unless a failure was reported meanwhile; only where nothing may stop it.
void Scenario::Sync() {
    if (!open_ || far_->Vanished() || farStalled_ || faultsOnThisDevice_ ||
        owner_->Hangups != hangupsAtOpen_) {
        return;
    }
    auto received = [&] {
        uint64_t n = 0;
        for (const auto& c : chunks_) n += c.size();
        return n;
    };
    // The far side has it all when its last bytes are the owner's last sent.
    const uint64_t tail = std::min<uint64_t>(8, sent_ - outLandings_.back());
    const std::string last = StreamBytes(sent_ - tail, tail, outSeed_);
    const bool arrived = testsupport::PumpUntil(
        [&] {
            if (owner_->Hangups != hangupsAtOpen_) return true;
            if (!far_->Idle() || received() < far_->Written() - inLanding_) return false;
            return far_->Tail(tail) == last;
        },
        testsupport::kLimitMs, {far_->Activity()});
    if (!arrived) Fail("the bytes put on the line do not all arrive, and no failure was reported");
}

void Scenario::OnChunk(const char* bytes, uint16_t count) {
    if (count == 0 || bytes[count] != 0) Fail("a chunk without its zero after it");
    std::string chunk(bytes, count);
    if (IsReport(chunk)) return;
    if (drained_) Fail("bytes reached the owner after the port closed");
    chunks_.push_back(std::move(chunk));
}

// A line-error report of any mix of the errors injected on this device.
bool Scenario::IsReport(const std::string& chunk) const {
    if (chunk.rfind("Comm Event: ", 0) != 0) return false;
    for (DWORD mix = 0; mix <= 0x1F; ++mix) {
        if ((mix & ~injectedErrors_) == 0 && chunk == LineErrorReport(mix)) return true;
    }
    return false;
}

void Scenario::CheckOpening() {
    const int got = owner_->Hangups - hangupsAtOpen_;
    hangups += static_cast<uint64_t>(got);

    const std::string log = testsupport::ReadFileBytes(owner_->LogPath());
    std::vector<TraceEntry> entries;
    std::string why;
    if (!ParseTrace(log, &entries, &why)) {
        Fail("the trace log is not well formed: " + why + "\n" + log);
        return;
    }
    const TraceFailures f = FailuresOf(entries);
    if (f.stopLimitReached) Fail("a worker thread was still running at its stop limit\n" + log);
    if (got != f.readRequests + f.writeRequests) {
        std::ostringstream s;
        s << got << " hang-up requests; the lines call for " << f.readRequests << " (read) + "
          << f.writeRequests << " (write):";
        for (const auto& cause : f.causes) s << "\n  " << cause;
        s << "\nlog:\n" << log;
        Fail(s.str());
    }

    // What the owner got: the far side's stream from where this opening
    // began, in order. A pseudo-terminal hung up while it is written may give
    // the last read anything (see the far-side-vanishes test), so that chunk
    // is only counted.
    std::string data;
    size_t checked = chunks_.size();
    if (vanishedWhileOpen_ && !sim_ && checked > 0) --checked;
    for (size_t i = 0; i < checked; ++i) data += chunks_[i];
    if (data != StreamBytes(inLanding_, data.size(), farSeed_)) {
        size_t at = 0;
        const std::string want = StreamBytes(inLanding_, data.size(), farSeed_);
        while (at < data.size() && data[at] == want[at]) ++at;
        std::ostringstream s;
        s << "the owner's bytes of this opening differ from the far side's stream at byte " << at
          << " of " << data.size() << " (from offset " << inLanding_ << ")";
        Fail(s.str());
    }
    if (inLanding_ + data.size() > far_->Written()) Fail("the owner got more than was written");
    bytesCompared += data.size();
}

uint64_t SecondsBudget() {
    uint64_t seconds = 20;
    EnvNumber("COMM32_SCENARIO_SECONDS", &seconds);
    return seconds;
}

TEST(Scenario, RandomStepsKeepEveryInvariant) {
    uint64_t only = 0;
    const bool replay = EnvNumber("COMM32_SCENARIO_SEED", &only);
    uint64_t base = 0;
    if (!EnvNumber("COMM32_SCENARIO_BASE_SEED", &base)) {
        base = std::random_device{}() * 1000003ull +
               static_cast<uint64_t>(Clock::now().time_since_epoch().count() % 1000003);
    }
    const auto end = Clock::now() + std::chrono::seconds(SecondsBudget());
    uint64_t scenarios = 0, operations = 0, openings = 0, faults = 0, hangups = 0, compared = 0,
             farEnds = 0;
    uint64_t seed = replay ? only : base;
    std::cout << "[ SCENARIO ] " << (replay ? "replaying seed " : "first seed ") << seed
              << std::endl;
    do {
        const testsupport::Holdings before;
        {
            Scenario s(seed);
            s.Run();
            operations += s.operations;
            openings += s.openings;
            faults += s.faults;
            hangups += s.hangups;
            compared += s.bytesCompared;
            farEnds += s.farEnds;
        }
        classlib_internal::WaitForReleasedThreads(testsupport::kLimitMs);
        const bool leftBefore = HasFailure();
        testsupport::ExpectNothingLeft(before);
        if (!leftBefore && HasFailure()) {
            ADD_FAILURE() << "scenario seed " << seed << " left something behind (replay: "
                          << "COMM32_SCENARIO_SEED=" << seed << ")";
        }
        ++scenarios;
        ++seed;
    } while (!replay && !HasFailure() && Clock::now() < end);
    std::cout << "[ SCENARIO ] seeds " << (replay ? only : base) << " to " << seed - 1 << std::endl;
    Figure("scenarios_run", scenarios);
    Figure("operations", operations);
    Figure("openings", openings);
    Figure("faults_injected", faults);
    Figure("hangup_requests_checked", hangups);
    Figure("far_ends", farEnds);
    Figure("bytes_compared", compared);
    Figure("first_seed", replay ? only : base);
    Figure("last_seed", seed - 1);
}

}  // namespace
