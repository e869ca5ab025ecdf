// The trace log: the program-wide LogFileName and LogFile behind one lock,
// LogMessage, LogLastError, and the emptying of the name at program end.
#include "component/TraceLog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "classlib/SysUtils.h"
#include "classlib/TextFile.h"
#include "component/Comm32.h"
#include "component/FormatLastError.h"

namespace {

struct TraceLogState {
    std::mutex lock;
    std::string LogFileName;
    // Mirrors !LogFileName.empty(), changed only under the lock with the name,
    // so that LogMessage with the log off (the usual case) takes no lock.
    std::atomic<bool> Named{false};
    TTextFile LogFile;
};

TraceLogState& State() {
    // Never destroyed: a worker thread left behind may still write while the
    // program's statics are being destroyed.
    static TraceLogState* state = new TraceLogState;
    return *state;
}

// Program end, after the components are gone: the name is emptied so that no
// thread writes any more, and a log still open is closed with its buffer
// written out, so that the file is complete.
struct Finalization {
    ~Finalization() {
        TraceLogState& s = State();
        std::lock_guard guard(s.lock);
        s.LogFileName.clear();
        s.Named.store(false, std::memory_order_release);
        if (s.LogFile.IsOpen()) {
            try {
                s.LogFile.Close();
            } catch (const EInOutError&) {
            }
        }
    }
} gFinalization;

// Appends `text` to the line being composed, keeping at most `limit` characters.
void Append(char* line, size_t& used, size_t limit, const char* text) {
    const size_t length = std::min(std::strlen(text), limit - used);
    std::memcpy(line + used, text, length);
    used += length;
}

}  // namespace

namespace comm32_internal {

void EmptyLogFileName() { SetLogFileName(std::string()); }

void SetLogFileName(const std::string& name) {
    TraceLogState& s = State();
    std::lock_guard guard(s.lock);
    s.LogFileName = name;
    s.Named.store(!name.empty(), std::memory_order_release);
}

void OpenLogFile(const std::string& name) {
    TraceLogState& s = State();
    std::lock_guard guard(s.lock);
    s.LogFile.Assign(name);
    s.LogFile.Rewrite();
}

void CloseLogFile() {
    TraceLogState& s = State();
    std::lock_guard guard(s.lock);
    s.LogFile.Close();
}

template <class Step>
void TraceLines::Apply(Step&& step) {
    if (policy_ == TraceFailure::Raise) {
        step();
        return;
    }
    try {
        step();
    } catch (const EInOutError&) {
        if (policy_ == TraceFailure::Collect && !collected_) collected_ = std::current_exception();
    }
}

void TraceLines::LogMessage(const char* text) {
    Apply([text] { ::LogMessage(text); });
}

void TraceLines::LogLastError(DWORD code, const char* prefix) {
    Apply([code, prefix] { ::LogLastError(code, prefix); });
}

void TraceLines::CloseLogFile() {
    Apply([] { comm32_internal::CloseLogFile(); });
}

void TraceLines::RaiseCollected() {
    if (collected_) std::rethrow_exception(std::exchange(collected_, nullptr));
}

unsigned long long DroppedLogLines() {
    TraceLogState& s = State();
    std::lock_guard guard(s.lock);
    return s.LogFile.DroppedLines();
}

}  // namespace comm32_internal

void LogMessage(const char* text) {
    TraceLogState& s = State();
    if (!s.Named.load(std::memory_order_acquire)) return;
    std::lock_guard guard(s.lock);
    if (s.LogFileName.empty()) return;
    s.LogFile.Write(text);
    s.LogFile.WriteLn();
}

void LogLastError(DWORD code, const char* prefix) {
    if (!prefix) prefix = "";
    char* text = FormatLastError(code, nullptr, 0);
    // The line is composed and cut in place: at most 1023 characters, copied
    // literally (a per cent sign is just a character), then a zero.
    constexpr size_t kLimit = 1023;
    char line[4096];
    size_t used = 0;
    Append(line, used, kLimit, prefix);
    if (!text) {
        Append(line, used, kLimit, "Out of memory");
    } else {
        Append(line, used, kLimit, "GetLastError returned: \"");
        Append(line, used, kLimit, text);
        Append(line, used, kLimit, "\"");
    }
    line[used] = '\0';
    if (text) LocalFree(text);
    LogMessage(line);
}
