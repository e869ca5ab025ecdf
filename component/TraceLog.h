// The trace log's program-wide state, as the component changes it. LogMessage
// and LogLastError (declared with the component) write into it.
//
// One log serves the whole program: LogFileName decides whether a line is
// written, LogFile is the one file the lines go to. Every change and every
// line happens under one lock, so lines of different threads never
// interleave. On the owner's thread a file failure raises EInOutError (103
// when a name is in force but the log is not open); on a worker thread (a
// TThread run body) LogMessage never raises: a line that cannot be written is
// dropped. A log on a pipe never holds the lock for long: a line its reader
// does not take in time is dropped and counted.
#pragma once

#include <string>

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
// Lines dropped since the log was opened because it is a pipe whose reader
// did not take them in time (see TTextFile); 0 for files and devices.
unsigned long long DroppedLogLines();

}  // namespace comm32_internal
