/*
 * Writes device output to standard output and the program's messages to standard error. Out()
 * notes whether its text left a line open; Say() and SayLines() call FreshLine(), which uses that
 * note to break the line first when both streams are one file.
 */
#include "app/ConsoleStreams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal came before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write() may take only a part; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Counted(size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

ConsoleStreams::ConsoleStreams() {
    struct stat out {
    }, err{};
    // Equal device and inode numbers mean one file. If either fstat() fails, the streams count as
    // separate.
    FShared = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
              out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
    FOutIsTerminal = ::isatty(STDOUT_FILENO);
}

bool ConsoleStreams::Out(std::string_view text) {
    if (text.empty()) return true;
    FLineOpen = text.back() != '\n';
    return WriteAll(STDOUT_FILENO, text);
}

void ConsoleStreams::Say(const std::string& text) {
    FreshLine();
    WriteAll(STDERR_FILENO, "commtest: " + text + "\n");
}

void ConsoleStreams::SayLines(std::string_view lines) {
    FreshLine();
    WriteAll(STDERR_FILENO, lines);
}

void ConsoleStreams::EndLine() {
    if (FOutIsTerminal && FLineOpen) Out("\n");
}

void ConsoleStreams::FreshLine() {
    if (!FShared || !FLineOpen) return;
    WriteAll(STDERR_FILENO, "\n");
    FLineOpen = false;
}
