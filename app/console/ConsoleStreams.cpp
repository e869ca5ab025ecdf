/*
 * Puts device output and the program's messages on their streams without mixing their lines.
 * Output goes into a queue that is written as its reader takes it. When both streams are one file,
 * messages join that queue to keep their order; otherwise they go straight to standard error.
 * FLineOpen and FTypedShown record which line is unfinished, so each message can end it first.
 */
#include "app/console/ConsoleStreams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, std::string_view data) {
    // A write may take only part of the data, so the rest is tried again.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string Counted(size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

ConsoleStreams::ConsoleStreams()
    : FOwnOut(OwnNonBlockingDescriptor(STDOUT_FILENO)),
      FOut(FOwnOut >= 0 ? FOwnOut : STDOUT_FILENO) {
    struct stat out {
    }, err{};
    // Device and inode together identify the file; if either fstat fails, the streams count as
    // separate.
    FShared = ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
              out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
    FOutIsTerminal = ::isatty(STDOUT_FILENO);
}

ConsoleStreams::~ConsoleStreams() {
    if (FOwnOut >= 0) ::close(FOwnOut);
}

bool ConsoleStreams::Out(std::string_view text) {
    if (FOutFailed) return false;
    if (text.empty()) return true;
    // Must come before the text is queued, so that the line break lands ahead of it.
    if (FShared) EndTyping();
    FLineOpen = text.back() != '\n';
    if (!FOut.Put(text)) FOutFailed = true;
    return !FOutFailed;
}

void ConsoleStreams::Say(const std::string& text) {
    EndTyping();
    FreshLine();
    Err("commtest: " + text + "\n");
}

void ConsoleStreams::SayLines(std::string_view lines) {
    EndTyping();
    FreshLine();
    Err(lines);
}

void ConsoleStreams::ShowTyping(const std::string& prompt, const std::string& typed) {
    // Only the difference is written: after "96", "960" adds "0", and "9" erases one character by
    // stepping back, writing a space and stepping back again.
    if (FTypedShown && typed.starts_with(*FTypedShown)) {
        Err(std::string_view(typed).substr(FTypedShown->size()));
    } else if (FTypedShown && FTypedShown->starts_with(typed)) {
        std::string erase;
        for (size_t n = FTypedShown->size() - typed.size(); n > 0; --n) erase += "\b \b";
        Err(erase);
    } else {
        EndTyping();
        FreshLine();
        Err("commtest: " + prompt + typed);
    }
    FTypedShown = typed;
}

void ConsoleStreams::EndTyping() {
    if (!FTypedShown) return;
    FTypedShown.reset();
    Err("\n");
}

void ConsoleStreams::EndLine() {
    if (FOutIsTerminal && FLineOpen) Out("\n");
}

bool ConsoleStreams::Flush() {
    if (!FOutFailed && !FOut.WriteSome()) FOutFailed = true;
    return !FOutFailed;
}

size_t ConsoleStreams::Finish(int stopFd) {
    if (FOutFailed) return 0;
    if (FOut.Drain(stopFd) == PendingOutput::Drained::Failed) FOutFailed = true;
    const size_t lost = FOut.Drop();
    // After a failure the count is given as 0, not as bytes a slow reader left.
    return FOutFailed ? 0 : lost;
}

void ConsoleStreams::FreshLine() {
    if (!FShared || !FLineOpen) return;
    Err("\n");
    // Err does not update this flag; left set, it would put a blank line before the next message.
    FLineOpen = false;
}

void ConsoleStreams::Err(std::string_view text) {
    // The same file as standard output: behind what waits for it there.
    if (FShared) {
        if (!FOutFailed && !FOut.Put(text)) FOutFailed = true;
        return;
    }
    WriteAll(STDERR_FILENO, text);
}
