// The trace log's program-wide state, as the component changes it, and the
// one place that decides what a trace line that cannot be written does.
//
// One log serves the whole program: LogFileName decides whether a line is
// written, LogFile is the one file the lines go to. Every change and every
// line happens under one lock, so lines of different threads never
// interleave. The file layer reports a failure as EInOutError (103 when a
// name is in force but the log is not open); LogMessage and LogLastError
// (declared with the component) let it leave. Whoever must not raise writes
// through a TraceLines with the policy it needs. A log on a pipe or a
// character device never holds the lock for long: a line its reader does not
// take in time is dropped and counted.
#pragma once

#include <exception>
#include <string>

#include "platform/Win32Internal.h"

namespace comm32_internal {

// LogFileName := empty (the construction of any component).
void EmptyLogFileName();
// LogFileName := name, also when that is empty.
void SetLogFileName(const std::string& name);
// Binds LogFile to `name` and creates it anew, empty. A log still open (from
// another component, or an opening that failed later) is closed first.
// Raises EInOutError when the file cannot be created.
void OpenLogFile(const std::string& name);
// Writes the buffer out and closes LogFile; EInOutError (103 when not open).
void CloseLogFile();
// Lines dropped since the log was opened because it is a pipe or a character
// device whose reader did not take them in time (see TTextFile); 0 for disk
// files.
unsigned long long DroppedLogLines();

// What a trace line (or the log's closing) that fails does to its writer.
enum class TraceFailure {
    Raise,    // EInOutError leaves the writer: the owner's thread, by default
    Drop,     // the line is lost: the worker threads, which never raise, and
              // the component's destruction
    Collect,  // the line is lost and the first failure kept, to be raised by
              // RaiseCollected once an errand that must finish has finished
};

// The trace lines of one errand, written under one policy.
class TraceLines {
  public:
    explicit TraceLines(TraceFailure policy) : policy_(policy) {}
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    void LogMessage(const char* text);
    void LogLastError(DWORD code, const char* prefix);
    void CloseLogFile();
    // Raises the first failure kept under Collect; nothing when none was.
    void RaiseCollected();

  private:
    template <class Step>
    void Apply(Step&& step);

    const TraceFailure policy_;
    std::exception_ptr collected_;
};

}  // namespace comm32_internal
