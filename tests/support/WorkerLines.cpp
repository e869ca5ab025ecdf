// Telling the worker threads' trace lines apart.
#include "WorkerLines.h"

#include <initializer_list>

namespace testsupport {

namespace {

constexpr const char* kInvalidHandle = "ERROR_INVALID_HANDLE, Likely";
constexpr const char* kUnexpectedWait = "Unexpected Wait return value ";

bool StartsWithAny(const std::string& line, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ReadThreadLines(const std::vector<std::string>& log) {
    std::vector<std::string> lines;
    for (const auto& line : log) {
        if (StartsWithAny(line, {"Waiting for data from comm connection.",
                                 "Waiting for a CommEvent (Error) to occur.",
                                 "Data waiting for ReadFile: ",
                                 "Got something from Comm port!!!",
                                 "Event (Error) waiting before WaitCommEvent.",
                                 "Read thread shutting down",
                                 "Unable to SetCommMask: ",
                                 "Unable to SetupCommEvent1: ",
                                 "Unable to SetupCommEvent2: ",
                                 "Unable to SetupReadEvent: ",
                                 "Unable HandleCommEvent: ",
                                 "Unable to HandleReadEvent: ",
                                 "Read WAIT_FAILED: ",
                                 "Unexpected ReadFile error: ",
                                 "Unexpected GetOverlappedResult Read Error: ",
                                 "Unexpected GetOverlappedResult for WaitCommEvent: ",
                                 "Unexpected WaitCommEvent error: ",
                                 "Unexpected comm event ",
                                 "ClearCommError: ",
                                 "LocalAlloc: ",
                                 kUnexpectedWait,
                                 kInvalidHandle})) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> WriteThreadLines(const std::vector<std::string>& log) {
    std::vector<std::string> lines;
    for (const auto& line : log) {
        if (StartsWithAny(
                line, {"Writing to comm port", "Write thread shutting down", "Closing TAPI",
                       "Unexpected message posted to Write thread: ",
                       "Error to writing to CommFile", "Error writing to CommFile while waiting",
                       "Write WAIT_FAILED: ", kUnexpectedWait, kInvalidHandle})) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool StartWith(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes,
               std::string* why) {
    bool same = lines.size() == prefixes.size();
    for (size_t i = 0; same && i < lines.size(); ++i) same = lines[i].rfind(prefixes[i], 0) == 0;
    if (!same && why) {
        *why = "lines:\n";
        for (const auto& line : lines) *why += "  |" + line + "|\n";
        *why += "expected to start with:\n";
        for (const auto& prefix : prefixes) *why += "  |" + prefix + "|\n";
    }
    return same;
}

}  // namespace testsupport
