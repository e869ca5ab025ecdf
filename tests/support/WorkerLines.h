// Picks one worker thread's lines out of a trace log, in the order written,
// so that a test can compare them whole while the other threads' lines
// interleave as they may. The second line of a LogLastError entry (the
// closing double quote alone) is left out. The ERROR_INVALID_HANDLE line
// and the unexpected wait result are counted to both threads: a test knows
// which one meets them.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> ReadThreadLines(const std::vector<std::string>& log);
std::vector<std::string> WriteThreadLines(const std::vector<std::string>& log);

// True when `lines` has as many entries as `prefixes` and each starts with its
// prefix; a failure message shows both.
bool StartWith(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes,
               std::string* why);

}  // namespace testsupport
