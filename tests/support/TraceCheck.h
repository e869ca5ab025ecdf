// Reading a whole trace log back: every line ends in CR LF, every line is one
// the component writes, and a LogLastError entry is its prefix, the words
// GetLastError returned, the system's text in double quotes (which ends in
// CR LF, so the closing quote stands on a line of its own). From the entries
// of one opening, the number of hang-up requests the worker threads' failure
// tables give for the failures that the lines show.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TraceEntry {
    std::string text;        // the line, or a LogLastError entry's first line
    bool lastError = false;  // a LogLastError entry
    std::string prefix;      // its prefix, for a LogLastError entry
};

// Splits `bytes` (a whole log) into entries; false, with the reason, at the
// first line that is not well formed or not one the component writes.
bool ParseTrace(const std::string& bytes, std::vector<TraceEntry>* entries, std::string* why);

// What the lines of one opening say about its failures.
struct TraceFailures {
    int readRequests = 0;             // hang-up requests the read thread's lines call for
    int writeRequests = 0;            // the same for the write thread
    bool stopLimitReached = false;    // a worker thread was left behind by ClosePort
    std::vector<std::string> causes;  // the lines that counted, for a message
};

// The ERROR_INVALID_HANDLE line is counted to the read thread: a test that
// reads this must make only the read side fail with that code.
TraceFailures FailuresOf(const std::vector<TraceEntry>& entries);

}  // namespace testsupport
