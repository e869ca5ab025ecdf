// The read time-out rules on their own: a table of reads, each a line of
// events (bytes coming, time passing) with what the read does after each, to
// the nanosecond, and the count it completes with.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/serial/ReadPlan.h"

using platform::ReadPlan;
using namespace std::chrono_literals;

namespace {

using Clock = ReadPlan::Clock;
using std::chrono::nanoseconds;

constexpr Clock::time_point kStart = Clock::time_point{} + 1h;
constexpr DWORD kMax = MAXDWORD;

enum class Then { Waits, Completes };

struct Step {
    nanoseconds at;  // since the start
    size_t bytes;    // that came at `at`; 0: only time passed
    Then then;
    std::optional<nanoseconds> due{};  // while it waits: when a time-out ends it
};

struct PlanCase {
    const char* name;
    DWORD interval, multiplier, constant;
    size_t size;
    size_t atCall;                   // bytes waiting at the call
    Then then;                       // at the call
    std::optional<nanoseconds> due;  // after the call, while it waits
    std::vector<Step> steps;
    size_t count;  // what it completes with
};

// A failure names the case rather than dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

std::optional<nanoseconds> sinceStart(std::optional<Clock::time_point> at) {
    if (!at) return std::nullopt;
    return *at - kStart;
}

class ReadPlanTable : public ::testing::TestWithParam<PlanCase> {};

// Drives the plan as the device does: at the call with what was waiting;
// then, on bytes, whether they complete it, and at every turn whether a
// time-out has.
TEST_P(ReadPlanTable, WaitsAndCompletesAsTheTimeoutsSay) {
    const PlanCase& c = GetParam();
    const COMMTIMEOUTS timeouts{c.interval, c.multiplier, c.constant, 0, 0};
    const ReadPlan plan(timeouts, c.size, [] { return kStart; });
    size_t done = c.atCall;
    std::optional<Clock::time_point> lastByte;
    if (done > 0) lastByte = kStart;

    bool completed = plan.completesAtCall(done);
    ASSERT_EQ(completed, c.then == Then::Completes) << "at the call";
    if (!completed) {
        EXPECT_EQ(sinceStart(plan.due(done, lastByte)), c.due) << "after the call";
        EXPECT_FALSE(plan.expired(done, lastByte, kStart)) << "at once";
    }
    for (const Step& step : c.steps) {
        ASSERT_FALSE(completed) << "the table goes on after the read completed";
        const Clock::time_point now = kStart + step.at;
        if (step.bytes > 0) {
            done += step.bytes;
            ASSERT_LE(done, c.size) << "the table gives more bytes than the buffer holds";
            lastByte = now;
            completed = plan.completesOnBytes(done);
        }
        if (!completed) completed = plan.expired(done, lastByte, now);
        ASSERT_EQ(completed, step.then == Then::Completes) << "at " << step.at.count() << " ns";
        if (!completed) {
            EXPECT_EQ(sinceStart(plan.due(done, lastByte)), step.due)
                << "at " << step.at.count() << " ns";
        }
    }
    if (completed) {
        EXPECT_EQ(done, c.count);
    }
}

constexpr nanoseconds kNs{1};
const auto W = Then::Waits;
const auto C = Then::Completes;

const PlanCase kPlanCases[] = {
    // An inter-byte interval, no totals.
    {"IntervalWaitingBytesCompleteAtTheCall", 10, 0, 0, 16, 3, C, {}, {}, 3},
    {"IntervalWaitsForAFirstByteWithoutLimit",
     10,
     0,
     0,
     16,
     0,
     W,
     std::nullopt,
     {{3600s, 0, W, std::nullopt},
      {3600s, 2, W, 3600s + 10ms},
      {3600s + 10ms - kNs, 0, W, 3600s + 10ms},
      {3600s + 10ms, 0, C}},
     2},
    {"IntervalAByteAtItsLastNanosecondStartsItAfresh",
     10,
     0,
     0,
     16,
     0,
     W,
     std::nullopt,
     {{5ms, 1, W, 15ms},
      {15ms - kNs, 1, W, 25ms - kNs},
      {25ms - 2 * kNs, 0, W, 25ms - kNs},
      {25ms - kNs, 0, C}},
     2},
    {"IntervalAFullBufferCompletesBeforeItEnds",
     10,
     0,
     0,
     4,
     0,
     W,
     std::nullopt,
     {{2ms, 3, W, 12ms}, {3ms, 1, C}},
     4},
    {"IntervalABufferFilledAtTheCall", 10, 0, 0, 4, 4, C, {}, {}, 4},
    {"IntervalAnEmptyReadCompletesAtTheCall", 10, 0, 0, 0, 0, C, {}, {}, 0},

    // MAXDWORD interval, no totals: at once, with whatever is there.
    {"MaxIntervalNoTotalsCompletesWithNothing", kMax, 0, 0, 16, 0, C, {}, {}, 0},
    {"MaxIntervalNoTotalsCompletesWithWhatIsThere", kMax, 0, 0, 16, 5, C, {}, {}, 5},
    {"MaxIntervalNoTotalsABufferFilledAtTheCall", kMax, 0, 0, 4, 4, C, {}, {}, 4},

    // All zero: only a full buffer.
    {"AllZeroOnlyAFullBufferCompletes",
     0,
     0,
     0,
     8,
     3,
     W,
     std::nullopt,
     {{3600s, 4, W, std::nullopt}, {7200s, 1, C}},
     8},
    {"AllZeroNoTimeEndsIt", 0, 0, 0, 8, 0, W, std::nullopt, {{360000s, 0, W, std::nullopt}}, 0},

    // Interval with totals (2 ms a byte of 50, and 100 ms: 200 ms).
    {"TotalsTheDeadlineEndsAReadWithNoBytes",
     10,
     2,
     100,
     50,
     0,
     W,
     200ms,
     {{200ms - kNs, 0, W, 200ms}, {200ms, 0, C}},
     0},
    {"TotalsTheIntervalEndsItFirst",
     10,
     2,
     100,
     50,
     0,
     W,
     200ms,
     {{50ms, 3, W, 60ms}, {60ms - kNs, 0, W, 60ms}, {60ms, 0, C}},
     3},
    {"TotalsTheDeadlineCutsTheIntervalShort",
     10,
     2,
     100,
     50,
     0,
     W,
     200ms,
     {{195ms, 1, W, 200ms}, {200ms, 0, C}},
     1},
    {"TotalsBytesAtTheCallDoNotCompleteIt",
     10,
     2,
     100,
     50,
     3,
     W,
     10ms,
     {{10ms - kNs, 0, W, 10ms}, {10ms, 0, C}},
     3},
    {"TotalsABufferFilledExactly",
     10,
     2,
     100,
     6,
     0,
     W,
     112ms,
     {{1ms, 5, W, 11ms}, {11ms - kNs, 1, C}},
     6},
    {"TotalsOnlyNoInterval", 0, 0, 30, 8, 2, W, 30ms, {{29ms, 5, W, 30ms}, {30ms, 0, C}}, 7},
    {"TotalsWithAMaxIntervalHaveNoInterval",
     kMax,
     1,
     20,
     10,
     3,
     W,
     30ms,
     {{30ms - kNs, 0, W, 30ms}, {30ms, 0, C}},
     3},

    // MAXDWORD interval and multiplier: what is there, else the first byte,
    // else nothing after the constant.
    {"MaxIntervalAndMultiplierWhatIsThere", kMax, kMax, 40, 16, 2, C, {}, {}, 2},
    {"MaxIntervalAndMultiplierTheFirstByte",
     kMax,
     kMax,
     40,
     16,
     0,
     W,
     40ms,
     {{40ms - kNs, 1, C}},
     1},
    {"MaxIntervalAndMultiplierNothingAfterTheConstant",
     kMax,
     kMax,
     40,
     16,
     0,
     W,
     40ms,
     {{40ms - kNs, 0, W, 40ms}, {40ms, 0, C}},
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadPlanTable, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine plans every read: one that no total limits reads no clock.
TEST(ReadPlan, ReadsTheClockOnlyWhenATotalApplies) {
    struct Regime {
        COMMTIMEOUTS timeouts;
        int readings;
    };
    const Regime regimes[] = {
        {{10, 0, 0, 0, 0}, 0},   {{kMax, 0, 0, 0, 0}, 0}, {{0, 0, 0, 0, 0}, 0},
        {{10, 2, 100, 0, 0}, 1}, {{0, 0, 30, 0, 0}, 1},   {{kMax, kMax, 40, 0, 0}, 1},
    };
    for (const Regime& r : regimes) {
        int readings = 0;
        const ReadPlan plan(r.timeouts, 8, [&] {
            ++readings;
            return kStart;
        });
        EXPECT_EQ(readings, r.readings)
            << r.timeouts.ReadIntervalTimeout << " " << r.timeouts.ReadTotalTimeoutMultiplier << " "
            << r.timeouts.ReadTotalTimeoutConstant;
        EXPECT_EQ(plan.due(0, std::nullopt).has_value(), r.readings == 1);
    }
}

}  // namespace
