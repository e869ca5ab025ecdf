// A test of the component on a real pseudo-terminal: a fresh pty and folder,
// the test hooks back at their defaults, and, at the end, a check that no
// descriptor, thread, handle or block was left behind. Shared by the
// component and reliability suites.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "classlib/SysUtils.h"
#include "classlib/ThreadsInternal.h"
#include "component/Comm32.h"
#include "component/Hooks.h"
#include "component/TraceLog.h"
#include "platform/objects/TestSeams.h"
#include "support/ProcessCounts.h"
#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"
#include "support/WorkerStart.h"

namespace testsupport {

// Russian messages of OpenPort, in Windows-1251.
inline const std::string kAlreadyOpen = "\xCF\xEE\xF0\xF2 \xF3\xE6\xE5 \xEE\xF2\xEA\xF0\xFB\xF2";
inline const std::string kOpenFailed =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xEF\xEE\xF0\xF2\xE0";
inline const std::string kNotADevice =
    "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF3\xEA\xE0\xE7\xE0\xF2\xE5\xEB\xFC. ";

inline void ResetHooks() {
    auto& hooks = comm32_internal::TestHooks();
    hooks.CloseWaitMs = 5000;
    hooks.WriteWaitMs = 5000;
    hooks.QueueReadyWaitMs = 5000;
    OnWorkerStart() = nullptr;
    platform::testseams::ClearFaults();
}

// The process's holdings at a moment, to compare with later.
struct Holdings {
    size_t fds = OpenFdCount();
    size_t threads = ThreadCount();
    size_t handles = PlatformLiveHandles();
    size_t blocks = PlatformLiveBlocks();
};

// Checks that everything held at `before` is back: threads handed over are
// waited for first, within the limit.
inline void ExpectNothingLeft(const Holdings& before) {
    EXPECT_TRUE(classlib_internal::WaitForReleasedThreads(kLimitMs));
    EXPECT_TRUE(WaitForThreadCountAtMost(before.threads, kLimitMs));
    EXPECT_EQ(OpenFdCount(), before.fds);
    EXPECT_EQ(PlatformLiveHandles(), before.handles);
    EXPECT_EQ(PlatformLiveBlocks(), before.blocks);
}

// Counts the worker threads that reached their stop limit from its making
// on: ClosePort hands such a thread to the reaper instead of waiting longer.
// A close that is not held up is one where this stays 0, whatever the
// machine's speed.
class StopLimitWatch {
  public:
    size_t Reached() const { return classlib_internal::ThreadsHandedOver() - before_; }

  private:
    size_t before_ = classlib_internal::ThreadsHandedOver();
};

class PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetHooks();
        comm32_internal::EmptyLogFileName();
    }
    void TearDown() override {
        ResetHooks();
        comm32_internal::EmptyLogFileName();
        ExpectNothingLeft(before_);
    }
    // A component on this test's pty, with a log name when one is given.
    void Configure(TComm32& comm, const std::string& logName = "") {
        comm.SetCommPort(pty_.SlavePath());
        comm.SetBaudRate(9600);
        if (!logName.empty()) comm.SetCommsLogFileName(dir_.File(logName));
    }
    std::string Log(const std::string& logName) const { return ReadFileBytes(dir_.File(logName)); }
    // The trace without the worker threads' own lines, whose places among the
    // component's lines depend on when each thread runs.
    std::string OwnLines(const std::string& logName) const {
        static const char* const kWorkerLines[] = {
            "Waiting for a CommEvent (Error) to occur.",
            "Waiting for data from comm connection.",
            "Read thread shutting down",
            "Write thread shutting down",
        };
        const std::string trace = Log(logName);
        std::string kept;
        size_t start = 0;
        while (start < trace.size()) {
            size_t end = trace.find("\r\n", start);
            end = end == std::string::npos ? trace.size() : end + 2;
            const std::string line = trace.substr(start, end - start);
            bool worker = false;
            for (const char* text : kWorkerLines) worker |= line == std::string(text) + "\r\n";
            if (!worker) kept += line;
            start = end;
        }
        return kept;
    }

    Pty pty_{{.nonBlocking = false, .raw = true}};
    TempDir dir_;
    Holdings before_;  // taken once the pty and the folder exist
};

// Takes every message queued for `window` and dispatches it.
inline void DispatchPending(HWND window) {
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace testsupport
