// Telling the worker threads' trace lines apart.
#include "support/WorkerLines.h"

#include "support/TraceTexts.h"

namespace testsupport {

namespace {

// The lines of `log` that start with a text `thread` writes, or that either
// worker thread writes.
std::vector<std::string> LinesOf(const std::vector<std::string>& log, TraceWriter thread) {
    std::vector<std::string> lines;
    for (const auto& line : log) {
        for (const TraceText& known : kTraceTexts) {
            // The known text need only begin the line, as a number or a system text may follow:
            // "Unexpected comm event 64" matches "Unexpected comm event ".
            if ((known.writer == thread || known.writer == TraceWriter::BothThreads) &&
                line.rfind(known.text, 0) == 0) {
                lines.push_back(line);
                // One match is enough: going on could add the same line twice if two texts fit it.
                break;
            }
        }
    }
    return lines;
}

}  // namespace

std::vector<std::string> ReadThreadLines(const std::vector<std::string>& log) {
    return LinesOf(log, TraceWriter::ReadThread);
}

std::vector<std::string> WriteThreadLines(const std::vector<std::string>& log) {
    return LinesOf(log, TraceWriter::WriteThread);
}

bool StartWith(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes,
               std::string* why) {
    // Equal sizes are checked first, so prefixes[i] stays in range below; two empty lists count as
    // a match.
    bool same = lines.size() == prefixes.size();
    for (size_t i = 0; same && i < lines.size(); ++i) same = lines[i].rfind(prefixes[i], 0) == 0;
    // why may be null, and is left untouched when the lists match.
    if (!same && why) {
        *why = "lines:\n";
        for (const auto& line : lines) *why += "  |" + line + "|\n";
        *why += "expected to start with:\n";
        for (const auto& prefix : prefixes) *why += "  |" + prefix + "|\n";
    }
    return same;
}

}  // namespace testsupport
