// Reading a trace log back, and the hang-up requests its failure lines call for.
#include "support/TraceCheck.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "support/TraceTexts.h"

namespace testsupport {

namespace {

constexpr const char* kReturned = "GetLastError returned: \"";

bool IsErrorPrefix(const std::string& prefix) {
    for (const TraceText& known : kTraceTexts) {
        if (known.form == TraceForm::LastError && prefix == known.text) return true;
    }
    return false;
}

bool IsKnownLine(const std::string& line) {
    for (const TraceText& known : kTraceTexts) {
        if (known.form == TraceForm::Whole && line == known.text) return true;
        if (known.form != TraceForm::Numbered) continue;
        const std::string prefix = known.text;
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
            std::all_of(line.begin() + static_cast<long>(prefix.size()), line.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return true;
        }
    }
    return false;
}

bool Starts(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

bool IsOneOf(const TraceEntry& e, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes) {
        if (e.lastError ? e.prefix == p : Starts(e.text, p)) return true;
    }
    return false;
}

// The read thread's entries, as its routines write them. The invalid-handle
// line comes from either thread; it counts as the read's here, as the read
// thread's re-arm may end in it.
bool IsReadThreadEntry(const TraceEntry& e) {
    if (IsOneOf(e, {kInvalidHandleLine})) return true;
    for (const TraceText& known : kTraceTexts) {
        if (known.writer == TraceWriter::ReadThread && IsOneOf(e, {known.text})) return true;
    }
    return false;
}

}  // namespace

bool ParseTrace(const std::string& bytes, std::vector<TraceEntry>* entries, std::string* why) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            *why = "a line without CR LF at the end of the log: |" + bytes.substr(start) + "|";
            return false;
        }
        std::string line = bytes.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos) {
            *why = "a bare CR or LF inside the line |" + line + "|";
            return false;
        }
        lines.push_back(std::move(line));
        start = end + 2;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        TraceEntry entry;
        entry.text = line;
        const size_t returned = line.find(kReturned);
        if (returned != std::string::npos) {
            entry.lastError = true;
            entry.prefix = line.substr(0, returned);
            const std::string text = line.substr(returned + std::string(kReturned).size());
            if (!IsErrorPrefix(entry.prefix) || text.empty() || text == "\"") {
                *why = "a LogLastError entry unknown or without text: |" + line + "|";
                return false;
            }
            // The system's texts end in CR LF, so the closing quote has a line
            // of its own; a text that does not (a code without a text) keeps
            // it on the same line.
            if (text.back() != '"') {
                if (i + 1 >= lines.size() || lines[i + 1] != "\"") {
                    *why =
                        "a LogLastError entry whose closing quote line is missing: |" + line + "|";
                    return false;
                }
                ++i;
            }
        } else if (line.size() > std::string("Out of memory").size() &&
                   line.compare(line.size() - 13, 13, "Out of memory") == 0 &&
                   IsErrorPrefix(line.substr(0, line.size() - 13))) {
            entry.lastError = true;
            entry.prefix = line.substr(0, line.size() - 13);
        } else if (!IsKnownLine(line)) {
            *why = "a line the component never writes: |" + line + "|";
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

TraceFailures FailuresOf(const std::vector<TraceEntry>& entries) {
    TraceFailures f;
    auto count = [&f](int& to, const TraceEntry& e) {
        ++to;
        f.causes.push_back(e.text);
    };
    bool loopFailed = false;
    const TraceEntry* lastReadEntry = nullptr;
    for (const TraceEntry& e : entries) {
        if (IsOneOf(e, {"Read thread not exiting", "Write thread not exiting"})) {
            f.stopLimitReached = true;
        }
        // Routines of the read thread that ask for a hang-up themselves.
        if (IsOneOf(e, {"Unexpected ReadFile error: ",
                        "Unexpected GetOverlappedResult Read Error: "})) {
            count(f.readRequests, e);
        }
        // The read thread's loop ends in failure, and asks once.
        if (IsOneOf(e, {"Unable to CreateEvent: ", "Unable to SetCommMask: ",
                        "Unable to SetupCommEvent1: ", "Unable to SetupReadEvent: ",
                        "Unable HandleCommEvent: ", "Unable to SetupCommEvent2: ",
                        "Unable to HandleReadEvent: ", "Read WAIT_FAILED: "})) {
            count(f.readRequests, e);
            loopFailed = true;
        }
        // The write thread asks once for each of these, and ends.
        if (IsOneOf(e, {"Error to writing to CommFile", "Error writing to CommFile while waiting",
                        "Write WAIT_FAILED: ", "Unexpected Wait return value "})) {
            count(f.writeRequests, e);
        }
        if (e.text == "Read thread shutting down") {
            // Re-arming the read failed: the loop asks once with no line of its
            // own. Its last line says how: a refused read request, an invalid
            // handle, or a read that completed at once with nothing.
            if (!loopFailed && lastReadEntry &&
                IsOneOf(*lastReadEntry, {"Unexpected ReadFile error: ", kInvalidHandleLine,
                                         "Data waiting for ReadFile: "})) {
                count(f.readRequests, *lastReadEntry);
            }
        } else if (IsReadThreadEntry(e)) {
            lastReadEntry = &e;
        }
    }
    return f;
}

}  // namespace testsupport
